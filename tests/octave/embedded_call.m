function varargout = embedded_call(name, nout, varargin)
% EMBEDDED_CALL  Call plug-in NAME with NOUT results in the embedded host.
%   [R1, ..., Rn] = embedded_call(NAME, NOUT, ARG1, ...) runs the embedded-host
%   build of NAME on the arguments through the tool embedded_call (found by
%   the environment variable LMP_EMBEDDED_CALL) and returns the results the
%   host received, one per slot. An error of the plug-in is raised here with
%   its identifier. Used by the tests that compare the two builds.

tool = getenv('LMP_EMBEDDED_CALL');
if isempty(tool)
  error('embedded_call:noTool', 'embedded_call: set LMP_EMBEDDED_CALL to the tool');
end
callfile = [tempname() '.call'];
resultfile = [tempname() '.result'];
cleanup = onCleanup(@() remove_files(callfile, resultfile));

fid = fopen(callfile, 'w');
fwrite(fid, numel(name), 'uint32');
fwrite(fid, name, 'char');
fwrite(fid, nout, 'int32');
fwrite(fid, numel(varargin), 'uint32');
for k = 1:numel(varargin)
  a = varargin{k};
  fwrite(fid, ndims(a), 'uint32');
  fwrite(fid, size(a), 'uint64');
  % Through uint64 so that every bit arrives as it is, NaN payloads included.
  fwrite(fid, typecast(a(:), 'uint64'), 'uint64');
end
fclose(fid);

[status, text] = system(sprintf('"%s" "%s" "%s"', tool, callfile, resultfile));
if status ~= 0
  error('embedded_call:tool', 'embedded_call: the tool failed (%d): %s', status, text);
end

fid = fopen(resultfile, 'r');
failed = fread(fid, 1, 'uint32');
if failed
  id = char(fread(fid, fread(fid, 1, 'uint32'), 'char')');
  msg = char(fread(fid, fread(fid, 1, 'uint32'), 'char')');
  fclose(fid);
  error(struct('identifier', id, 'message', msg));
end
count = fread(fid, 1, 'uint32');
varargout = cell(1, max(nargout, 1));
for k = 1:count
  nd = fread(fid, 1, 'uint32');
  if nd == 0
    value = [];
  else
    dims = fread(fid, nd, 'uint64')';
    bits = fread(fid, prod(dims), 'uint64=>uint64');
    value = reshape(typecast(bits, 'double'), [dims 1 1]);
  end
  if k <= numel(varargout)
    varargout{k} = value;
  end
end
fclose(fid);
end

function remove_files(varargin)
for k = 1:numel(varargin)
  if exist(varargin{k}, 'file')
    delete(varargin{k});
  end
end
end
