function path = file_resolve(who, name, usage)
%FILE_RESOLVE  The one absolute path a file script reads or writes.
%   PATH = FILE_RESOLVE(WHO, NAME, USAGE) checks that NAME is a file
%   name (a character row or a string scalar) and turns it into an absolute
%   path: a leading "~" or "~/" is the home folder, any other relative name
%   is taken from the current folder. The load path is never searched, so
%   the file read is the one named, whatever else the path holds, and a
%   plain and a .bz2 name resolve alike.
%
%   NAME that is not a name is the error WHO:badFile (WHO is the calling
%   script), whose message says what was given and shows USAGE, a call that
%   works. A reader then checks the file with FILE_READABLE; a writer's test
%   is opening it (FILE_WRITE).

if isa(name, 'string') && isscalar(name)
  name = char(name);
end
if ~(ischar(name) && size(name, 1) == 1 && ~isempty(name))
  error([who ':badFile'], '%s: FILENAME must be a file name (a character row), got %s; the call is %s', ...
        who, file_describe(name), usage);
end

home = getenv('HOME');
if isempty(home)
  home = getenv('USERPROFILE');
end
if strcmp(name, '~') || strncmp(name, '~/', 2) || strncmp(name, ['~' filesep], 2)
  path = [home name(2:end)];
elseif name(1) == '/' || (ispc() && (~isempty(regexp(name, '^[A-Za-z]:[\\/]', 'once')) || ...
                                       strncmp(name, '\\', 2)))
  path = name;
else
  path = fullfile(pwd(), name);
end
end
