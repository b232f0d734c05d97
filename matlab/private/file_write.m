function file_write(who, path, write)
%FILE_WRITE  Create the file PATH and have WRITE(FID) fill it, or fail loudly.
%   FILE_WRITE(WHO, PATH, WRITE) opens PATH for writing (WHO:cannotWrite,
%   with the system's reason, when it cannot), calls WRITE(FID), and then
%   checks that every byte reached the file: the stream's error state, the
%   write of what is still buffered, and the close. A write that failed
%   (a full disk, /dev/full) raises WHO:cannotWrite naming PATH, and a
%   regular file left half-written is removed, so no caller mistakes it for
%   the whole.

[fid, reason] = fopen(path, 'w');
if fid < 0
  error([who ':cannotWrite'], '%s: cannot open %s for writing: %s', who, path, reason);
end
% Octave's fflush and fclose report success even where the last buffered
% write fails, but a seek writes the buffer out first and fails with it.
% So where a seek works before anything is written (not on a pipe), one
% after the last write is the check that every byte got out.
seekable = fseek(fid, 0, 'cof') == 0;
if ~seekable
  ferror(fid, 'clear');
end
try
  write(fid);
catch err
  fclose(fid);
  remove_partial(path);
  rethrow(err);
end
reason = ferror(fid);
if isempty(reason) && seekable && fseek(fid, 0, 'cof') ~= 0
  reason = 'the last write failed (is the disk or device full?)';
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
