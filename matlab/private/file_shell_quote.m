function q = file_shell_quote(name)
%FILE_SHELL_QUOTE  One word for a POSIX shell, whatever NAME holds.
%   Single quotes around NAME, each single quote inside as '\''.
q = ['''' strrep(name, '''', '''\''''') ''''];
end
