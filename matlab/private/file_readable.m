function file_readable(who, path)
%FILE_READABLE  Refuse what a reader should not open: nothing, a folder, a pipe.
%   FILE_READABLE(WHO, PATH) checks that the absolute PATH (FILE_RESOLVE's)
%   names an existing regular file: WHO:noFile when nothing is there,
%   WHO:notAFile for a folder, or for a named pipe or device, which a read
%   would wait on or never finish.

kind = exist(path, 'file');
if kind == 7
  error([who ':notAFile'], '%s: %s is a folder, not a file', who, path);
end
if kind == 0
  error([who ':noFile'], '%s: no file %s', who, path);
end
if ~file_is_regular(path)
  error([who ':notAFile'], '%s: %s is not a regular file (a named pipe, device or socket?)', who, path);
end
end
