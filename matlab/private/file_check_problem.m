function [ncams, npts, nobs, d, calib, cameras, points, obs, cam, pt] = ...
    file_check_problem(who, calib, cameras, points, obs, cam, pt)
%FILE_CHECK_PROBLEM  Check a problem in the list form before a writer writes it.
%   [NCAMS, NPTS, NOBS, D] = FILE_CHECK_PROBLEM(WHO, CALIB, CAMERAS, POINTS,
%   OBS, CAM, PT) checks the arrays of BUNDLE_ADJUST's list form: real full
%   numeric matrices of any class (CAM, PT as other tools hand them over,
%   int32, uint32, ...), finite, of matching sizes, with whole indices in
%   range; D is the rows of CAMERAS. Errors, named after the calling script
%   WHO: WHO:badArgument, WHO:notFinite (naming the camera, point or
%   observation), WHO:badSize, WHO:badIndex. The arrays come back as the
%   writers use them: doubles, with CAM and PT as rows.

names = {'CALIB', 'CAMERAS', 'POINTS', 'OBS', 'CAM', 'PT'};
units = {'camera', 'camera', 'point', 'observation'};
values = {calib, cameras, points, obs, cam, pt};
for k = 1:numel(values)
  v = values{k};
  if ~(isnumeric(v) && isreal(v) && ~issparse(v) && ndims(v) == 2)
    fail(who, 'badArgument', '%s must be a real full numeric matrix, got %s', names{k}, file_describe(v));
  end
  bad = find(~isfinite(v(:)), 1);
  if ~isempty(bad) && k <= 4
    [~, c] = ind2sub(size(v), bad);
    fail(who, 'notFinite', '%s %d is not finite (column %d of %s holds %.17g)', units{k}, c, c, ...
         names{k}, v(bad));
  elseif ~isempty(bad)
    fail(who, 'notFinite', 'observation %d is not finite (%s(%d) is %.17g)', bad, names{k}, bad, v(bad));
  end
end
d = size(cameras, 1);
ncams = size(cameras, 2);
npts = size(points, 2);
nobs = size(obs, 2);
if d < 6 || d > 10
  fail(who, 'badSize', 'CAMERAS must have 6 to 10 rows, got %d', d);
end
if ~isequal(size(calib), [4 ncams])
  fail(who, 'badSize', 'CALIB must be 4 x %d (one column per camera), got %d x %d', ncams, ...
       size(calib, 1), size(calib, 2));
end
if size(points, 1) ~= 3
  fail(who, 'badSize', 'POINTS must be 3 x NPTS, got %d x %d', size(points, 1), npts);
end
if size(obs, 1) ~= 2
  fail(who, 'badSize', 'OBS must be 2 x NOBS, got %d x %d', size(obs, 1), nobs);
end
check_index(who, cam, 'CAM', nobs, ncams, 'cameras');
check_index(who, pt, 'PT', nobs, npts, 'points');
calib = double(calib);
cameras = double(cameras);
points = double(points);
obs = double(obs);
cam = reshape(double(cam), 1, []);
pt = reshape(double(pt), 1, []);
end

function check_index(who, v, name, nobs, count, counted)
if numel(v) ~= nobs || (nobs > 0 && min(size(v)) ~= 1)
  fail(who, 'badSize', '%s must be a vector of %d elements (one per column of OBS)', name, nobs);
end
k = find(v < 1 | v > count | v ~= round(v), 1);
if ~isempty(k)
  fail(who, 'badIndex', '%s(%d) is %.17g, but must be a whole number from 1 to %d (%s)', name, k, ...
       v(k), count, counted);
end
end

function fail(who, reason, varargin)
error([who ':' reason], [who ': ' varargin{1}], varargin{2:end});
end
