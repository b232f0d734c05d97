function folder = colmap_folder(who, folder, usage)
%COLMAP_FOLDER  The absolute path of a model folder READ_COLMAP or WRITE_COLMAP is given.
%   FOLDER that is not a character row (or a string scalar) is the error
%   WHO:badFolder, which says what was given and shows USAGE. Otherwise the
%   path rules of the other file scripts apply (FILE_RESOLVE): "~" is the
%   home folder, a relative name is taken from the current folder and the
%   load path is never searched. A trailing separator is dropped, so that
%   the file names in messages read cleanly.

if isa(folder, 'string') && isscalar(folder)
  folder = char(folder);
end
if ~(ischar(folder) && size(folder, 1) == 1 && ~isempty(folder))
  error([who ':badFolder'], '%s: FOLDER must be a folder name (a character row), got %s; the call is %s', ...
        who, file_describe(folder), usage);
end
folder = file_resolve(who, folder, usage);
while numel(folder) > 1 && (folder(end) == '/' || folder(end) == filesep) && folder(end - 1) ~= ':'
  folder = folder(1:end - 1);
end
end
