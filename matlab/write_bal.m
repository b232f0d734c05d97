function write_bal(filename, calib, cameras, points, obs, cam, pt, varargin)
%WRITE_BAL  Write a bundle adjustment problem as a BAL text file.
%   WRITE_BAL(FILENAME, CALIB, CAMERAS, POINTS, OBS, CAM, PT) writes the
%   problem given in the observation-list form (as READ_BAL(FILE, D, 'list')
%   returns it and BUNDLE_ADJUST takes it) to FILENAME in the BAL text format,
%   the inverse of the conversion READ_BAL applies:
%     CALIB    4 x NCAMS   fx, fy, cx, cy per camera
%     CAMERAS  D x NCAMS   rotation vector, translation, D - 6 intrinsics
%                          (6 <= D <= 10, as for LM_LINEARIZE)
%     POINTS   3 x NPTS    world points
%     OBS      2 x NOBS    measured image points, one column per observation
%     CAM, PT  NOBS each   camera and point of each observation (from 1)
%   Observations are written in list order; every number with 17
%   significant digits, so that READ_BAL gives back the same doubles.
%
%   This model has positive depth and y down the image; a BAL camera looks
%   down -z with y up. So each rotation R becomes diag(1, -1, -1) * R, each
%   translation t becomes (t1, -t2, -t3), each measured y is negated, and a
%   camera is written as 9 numbers: rotation vector, translation, f, and
%   k1 = k2 = 0 (this model has no distortion).
%
%   BAL has one focal length per camera and the principal point at the image
%   origin. The intrinsics written are those the camera model projects with:
%   fx = fy = CAMERAS(7, i) and (cx, cy) from CALIB at D = 7, CAMERAS(7:10, i)
%   at D = 10, and CALIB(:, i) at D = 6, 8, 9. A camera with fx ~= fy, or with
%   its principal point off the origin, is an error (write_bal:cannotHold)
%   naming it. Values the model does not read (CALIB's focal lengths at
%   D = 7, rows 7..D at D = 8, 9) are not written: READ_BAL gives all of them
%   back as (f, f, 0, 0).
%
%   WRITE_BAL(..., 'Convert', true) writes a camera whose principal point is
%   off the origin all the same: its observations are written relative to the
%   principal point, OBS - [cx; cy] (one rounding per coordinate), which
%   projects identically with (cx, cy) = (0, 0). Two focal lengths are never
%   averaged: no BAL camera projects as such a camera does.
%
%   The rotation vector is the one place where the conversion rounds: the
%   rotation is turned through its matrix (RODRIGUES, RODRIGUES_INVERSE), so
%   READ_BAL gives back each rotation vector to a few units in the last place
%   and everything else (translations, focal lengths, points, observations,
%   indices) exactly.
%
%   Example (a refined problem saved for another tool):
%     [calib, cameras, points, obs, cam, pt] = ...
%         read_bal('data/problem-49-7776-pre.txt.bz2', 7, 'list');
%     [cameras, points] = bundle_adjust(calib, cameras, points, obs, cam, pt);
%     write_bal('ladybug-refined.txt', calib, cameras, points, obs, cam, pt);
%
%   See also: READ_BAL, READ_BUNDLER, WRITE_PLY, BUNDLE_ADJUST.

convert = parse_options(varargin);
if ~(ischar(filename) && ~isempty(filename) && size(filename, 1) == 1)
  error('write_bal:badFile', 'write_bal: FILENAME must be a file name (a character row)');
end
[ncams, npts, nobs, d] = check_problem(calib, cameras, points, obs, cam, pt);
calib = double(calib);
cameras = double(cameras);
obs = double(obs);
cam = reshape(double(cam), 1, []);
pt = reshape(double(pt), 1, []);

% The intrinsics the camera model projects with (the table of LM_LINEARIZE).
intrinsics = calib(:, 1:ncams);
if d == 7
  intrinsics(1:2, :) = [cameras(7, :); cameras(7, :)];
elseif d == 10
  intrinsics = cameras(7:10, :);
end
f = intrinsics(1, :);
i = find(intrinsics(2, :) ~= f, 1);
if ~isempty(i)
  error('write_bal:cannotHold', ...
        'write_bal: camera %d has fx = %.17g and fy = %.17g; BAL holds one focal length per camera', ...
        i, intrinsics(1, i), intrinsics(2, i));
end
centre = intrinsics(3:4, :);
if convert
  obs = obs - centre(:, cam);
else
  i = find(any(centre ~= 0, 1), 1);
  if ~isempty(i)
    error('write_bal:cannotHold', ...
          ['write_bal: camera %d has its principal point at (%.17g, %.17g), but BAL''s is at ' ...
           'the image origin (''Convert'', true writes the observations relative to it)'], ...
          i, centre(1, i), centre(2, i));
  end
end

% Back to a camera looking down -z with y up: rows 2 and 3 of R and t negated.
R = rodrigues(cameras(1:3, :), 0);
R = R .* [1; -1; -1];
bal = [rodrigues_inverse(R); cameras(4:6, :) .* [1; -1; -1]; f; zeros(2, ncams)];
listed = [cam - 1; pt - 1; obs(1, :); -obs(2, :)];

fid = fopen(filename, 'w');
if fid < 0
  error('write_bal:cannotWrite', 'write_bal: cannot open %s for writing', filename);
end
fprintf(fid, '%d %d %d\n', ncams, npts, nobs);
% fprintf of an empty matrix would still print its format once.
if nobs > 0
  fprintf(fid, '%d %d %.17g %.17g\n', listed);
end
if ncams > 0
  fprintf(fid, '%.17g\n', bal);
end
if npts > 0
  fprintf(fid, '%.17g\n', double(points));
end
if fclose(fid) ~= 0
  error('write_bal:cannotWrite', 'write_bal: could not finish writing %s', filename);
end
end

function convert = parse_options(args)
convert = false;
if mod(numel(args), 2) ~= 0
  error('write_bal:badOptions', 'write_bal: options come as NAME, VALUE pairs');
end
for k = 1:2:numel(args)
  name = args{k};
  value = args{k + 1};
  if ~(ischar(name) && strcmpi(name, 'Convert'))
    if ischar(name)
      error('write_bal:unknownOption', 'write_bal: unknown option %s (the option is Convert)', name);
    end
    error('write_bal:badOptions', 'write_bal: option %d is not a name', (k + 1) / 2);
  end
  if ~((islogical(value) || isnumeric(value)) && isscalar(value) && (value == 0 || value == 1))
    error('write_bal:badOption', 'write_bal: option Convert must be true or false');
  end
  convert = logical(value);
end
end

function [ncams, npts, nobs, d] = check_problem(calib, cameras, points, obs, cam, pt)
names = {'CALIB', 'CAMERAS', 'POINTS', 'OBS', 'CAM', 'PT'};
values = {calib, cameras, points, obs, cam, pt};
for k = 1:numel(values)
  v = values{k};
  if ~(isnumeric(v) && isreal(v) && ~issparse(v) && ndims(v) == 2)
    error('write_bal:badArgument', 'write_bal: %s must be a real full numeric matrix', names{k});
  end
  if ~all(isfinite(v(:)))
    [~, c] = find(~isfinite(v), 1);
    error('write_bal:notFinite', 'write_bal: %s has a value that is not finite (column %d)', ...
          names{k}, c);
  end
end
d = size(cameras, 1);
ncams = size(cameras, 2);
npts = size(points, 2);
nobs = size(obs, 2);
if d < 6 || d > 10
  error('write_bal:badSize', 'write_bal: CAMERAS must have 6 to 10 rows, got %d', d);
end
if ~isequal(size(calib), [4 ncams])
  error('write_bal:badSize', 'write_bal: CALIB must be 4 x %d (one column per camera), got %d x %d', ...
        ncams, size(calib, 1), size(calib, 2));
end
if size(points, 1) ~= 3
  error('write_bal:badSize', 'write_bal: POINTS must be 3 x NPTS, got %d x %d', ...
        size(points, 1), npts);
end
if size(obs, 1) ~= 2
  error('write_bal:badSize', 'write_bal: OBS must be 2 x NOBS, got %d x %d', size(obs, 1), nobs);
end
check_index(cam, 'CAM', nobs, ncams, 'cameras');
check_index(pt, 'PT', nobs, npts, 'points');
end

function check_index(v, name, nobs, count, counted)
if numel(v) ~= nobs || (nobs > 0 && min(size(v)) ~= 1)
  error('write_bal:badSize', 'write_bal: %s must be a vector of %d elements (one per column of OBS)', ...
        name, nobs);
end
k = find(v < 1 | v > count | v ~= round(v), 1);
if ~isempty(k)
  error('write_bal:badIndex', 'write_bal: %s(%d) is %.17g, but must be a whole number from 1 to %d (%s)', ...
        name, k, v(k), count, counted);
end
end
