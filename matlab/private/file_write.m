function file_write(who, path, write)
%FILE_WRITE  Create the file PATH and have WRITE(FID) fill it, or fail loudly.
%   FILE_WRITE(WHO, PATH, WRITE) opens PATH for writing (WHO:cannotWrite,
%   with the system's reason, when it cannot), calls WRITE(FID), and then
%   checks that every byte reached the file: the stream's error state, the
%   flush of what is still buffered, and the close. A write that failed
%   (a full disk, /dev/full) raises WHO:cannotWrite naming PATH, and a
%   regular file left half-written is removed, so no caller mistakes it for
%   the whole.

[fid, reason] = fopen(path, 'w');
if fid < 0
  error([who ':cannotWrite'], '%s: cannot open %s for writing: %s', who, path, reason);
end
try
  write(fid);
catch err
  fclose(fid);
  remove_partial(path);
  rethrow(err);
end
reason = ferror(fid);
% Octave's fclose reports success even when its last flush fails, so the
% flush is checked on its own; MATLAB's fclose reports it.
if isempty(reason) && exist('OCTAVE_VERSION', 'builtin') && fflush(fid) ~= 0
  reason = 'the last write failed';
end
if fclose(fid) ~= 0 && isempty(reason)
  reason = 'closing it failed';
end
if ~isempty(reason)
  remove_partial(path);
  error([who ':cannotWrite'], '%s: could not write %s: %s', who, path, reason);
end
end

function remove_partial(path)
if file_is_regular(path)
  delete(path);
end
end
