function regular = file_is_regular(path)
%FILE_IS_REGULAR  Whether PATH names a regular file (not a folder, pipe or device).
%   A pipe or device is what a read would wait on or never finish, and what
%   a failed write must not delete: stat in Octave, Java's File in MATLAB,
%   test -f without either.

if exist('OCTAVE_VERSION', 'builtin')
  [info, err] = stat(path);
  regular = err == 0 && S_ISREG(info.mode);
elseif usejava('jvm')
  regular = java.io.File(path).isFile();
elseif ispc()
  regular = exist(path, 'file') == 2;
else
  regular = system(['test -f ' file_shell_quote(path)]) == 0;
end
end
