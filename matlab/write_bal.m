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
%     CAM, PT  NOBS each   camera and point of each observation (from 1), of
%                          any numeric class (double, int32, uint32, ...)
%   Observations are written in list order; every number with 17
%   significant digits, so that READ_BAL gives back the same doubles.
%
%   WRITE_BAL(..., NAME, VALUE, ...) with the options
%     'Distortion'  the radial terms per camera, m x NCAMS or m x 1 (every
%                   camera), in the order (k1, k2, p1, p2, k3) with m = 1, 2,
%                   4 or 5, as BUNDLE_ADJUST's 'Distortion' and READ_BAL's
%                   DISTORTION have them. BAL holds k1 and k2: a nonzero p1,
%                   p2 or k3 is an error (write_bal:cannotHold) naming the
%                   camera. Default (or empty): k1 = k2 = 0, the pinhole.
%     'Convert'     true: a principal point off the origin moves into the
%                   observations (below). Default false.
%
%   This model has positive depth and y down the image; a BAL camera looks
%   down -z with y up. So each rotation R becomes diag(1, -1, -1) * R, each
%   translation t becomes (t1, -t2, -t3), each measured y is negated, and a
%   camera is written as 9 numbers: rotation vector, translation, f, k1, k2.
%   The radial terms need no conversion: BAL's r^2 = |P(1:2)/P(3)|^2 is this
%   model's u^2 + v^2 (see READ_BAL).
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
%   projects identically with (cx, cy) = (0, 0), distortion included. Two
%   focal lengths are never averaged: no BAL camera projects as such a camera
%   does.
%
%   The rotation vector is the one place where the conversion rounds: the
%   rotation is turned through its matrix (RODRIGUES, RODRIGUES_INVERSE), so
%   READ_BAL gives back each rotation vector to a few units in the last place
%   and everything else (translations, focal lengths, k1, k2, points,
%   observations, indices) exactly.
%
%   FILENAME is taken as READ_BAL takes it: from the current folder, "~/" as
%   the home folder. Every value written must be a finite number: a NaN or
%   Inf in the input, a rotation vector too long to turn into a rotation, or
%   an observation that 'Convert' takes beyond the range of doubles is an
%   error (write_bal:notFinite) naming the camera, point or observation,
%   before the file is opened. A write that fails (a full disk) is an error
%   too (write_bal:cannotWrite) and leaves no partial file. Other
%   identifiers: write_bal:badFile, badArgument, badSize, badIndex,
%   badOptions, unknownOption, badOption.
%
%   Example (a refined problem saved for another tool):
%     [calib, cameras, points, obs, cam, pt, distortion] = ...
%         read_bal(lmplugins_data('problem-49-7776-pre.txt.bz2'), 7, 'list');
%     [cameras, points, info] = bundle_adjust(calib, cameras, points, obs, cam, pt, ...
%         'Distortion', distortion, 'EstimateDistortion', true);
%     write_bal('ladybug-refined.txt', calib, cameras, points, obs, cam, pt, ...
%               'Distortion', info.distortion);
%
%   See also: READ_BAL, READ_BUNDLER, WRITE_PLY, BUNDLE_ADJUST, LMPLUGINS_DATA.

usage = 'write_bal(FILE, CALIB, CAMERAS, POINTS, OBS, CAM, PT[, NAME, VALUE, ...])';
path = file_resolve('write_bal', filename, usage);
[convert, distortion] = parse_options(varargin);
[ncams, npts, nobs, d, calib, cameras, points, obs, cam, pt] = ...
    file_check_problem('write_bal', calib, cameras, points, obs, cam, pt);
k = radial_terms(distortion, ncams);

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
  shifted = obs - centre(:, cam);
  j = find(~all(isfinite(shifted), 1), 1);
  if ~isempty(j)
    error('write_bal:notFinite', ...
          ['write_bal: observation %d (%.17g, %.17g) relative to the principal point (%.17g, %.17g) ' ...
           'of camera %d is beyond the range of doubles'], j, obs(:, j), centre(:, cam(j)), cam(j));
  end
  obs = shifted;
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
w = rodrigues_inverse(R);
i = find(~all(isfinite(w), 1), 1);
if ~isempty(i)
  error('write_bal:notFinite', ...
        'write_bal: camera %d: its rotation vector (%.17g, %.17g, %.17g) has no finite rotation to write', ...
        i, cameras(1:3, i));
end
bal = [w; cameras(4:6, :) .* [1; -1; -1]; f; k];
listed = [cam - 1; pt - 1; obs(1, :); -obs(2, :)];
file_write('write_bal', path, @(fid) write_numbers(fid, [ncams npts nobs], listed, bal, points));
end

function write_numbers(fid, counts, listed, bal, points)
fprintf(fid, '%d %d %d\n', counts);
% fprintf of an empty matrix would still print its format once.
if ~isempty(listed)
  fprintf(fid, '%d %d %.17g %.17g\n', listed);
end
if ~isempty(bal)
  fprintf(fid, '%.17g\n', bal);
end
if ~isempty(points)
  fprintf(fid, '%.17g\n', points);
end
end

function k = radial_terms(distortion, ncams)
% BAL's k1, k2 per camera from coefficients in the order (k1, k2, p1, p2,
% k3), of which BAL holds the first two.
if isempty(distortion)
  k = zeros(2, ncams);
  return;
end
[m, n] = size(distortion);
if ~(any(m == [1 2 4 5]) && (n == 1 || n == ncams))
  error('write_bal:badOption', ...
        ['write_bal: option Distortion must be m x %d or m x 1 with m = 1, 2, 4 or 5 coefficients ' ...
         '(k1, k2, p1, p2, k3), got %d x %d'], ncams, m, n);
end
distortion = double(distortion) .* ones(1, ncams);
i = find(~all(isfinite(distortion), 1), 1);
if ~isempty(i)
  error('write_bal:notFinite', 'write_bal: camera %d: its distortion coefficients are not finite', i);
end
[r, i] = find(distortion(3:end, :) ~= 0, 1);
if ~isempty(i)
  names = {'p1', 'p2', 'k3'};
  error('write_bal:cannotHold', ...
        'write_bal: camera %d has %s = %.17g, but BAL holds the radial terms k1 and k2 alone', ...
        i, names{r}, distortion(2 + r, i));
end
k = [distortion(1, :); zeros(1, ncams)];
if m >= 2
  k(2, :) = distortion(2, :);
end
end

function [convert, distortion] = parse_options(args)
options = file_options('write_bal', args, {'Convert', 'Distortion'});
convert = false;
distortion = [];
if isfield(options, 'Convert')
  value = options.Convert;
  if ~((islogical(value) || isnumeric(value)) && isscalar(value) && (value == 0 || value == 1))
    error('write_bal:badOption', 'write_bal: option Convert must be true or false, got %s', ...
          file_describe(value));
  end
  convert = logical(value);
end
if isfield(options, 'Distortion')
  distortion = options.Distortion;
  if ~(isnumeric(distortion) && isreal(distortion) && ~issparse(distortion) && ndims(distortion) == 2)
    error('write_bal:badOption', 'write_bal: option Distortion must be a real numeric matrix, got %s', ...
          file_describe(distortion));
  end
end
end
