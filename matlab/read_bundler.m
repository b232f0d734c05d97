function [calib, cameras, points, obs, cam, pt, info, distortion] = read_bundler(filename, d)
%READ_BUNDLER  Read a Bundler v0.3 bundle file into the observation list.
%   [CALIB, CAMERAS, POINTS, OBS, CAM, PT, INFO, DISTORTION] = READ_BUNDLER(FILENAME)
%   reads the bundle file FILENAME ("# Bundle file v0.3") and converts it to
%   the camera model of LM_LINEARIZE in the observation-list form that
%   BUNDLE_ADJUST takes, with one focal length per camera among the
%   parameters (d = 7).
%   READ_BUNDLER(FILENAME, D) chooses the parameter count D as READ_BAL does
%   (empty: 7):
%     6       pose only; the focal length stays fixed in CALIB
%     7       pose and one focal length (row 7)
%     8, 9    pose and rows 7..D holding (f, f, 0), which the model does not read
%     10      pose, fx, fy, cx, cy (rows 7..10, starting at f, f, 0, 0)
%
%   Results, for NCAMS cameras, NPTS points and NOBS observations:
%     CALIB    4 x NCAMS   (fx, fy, cx, cy) = (f, f, 0, 0) per camera
%     CAMERAS  D x NCAMS   rotation vector, translation, intrinsics
%     POINTS   3 x NPTS    world points
%     OBS      2 x NOBS    measured image points, in the file's order (point
%                          by point, each point's views as listed)
%     CAM, PT  1 x NOBS    camera and point of each observation (from 1)
%     INFO     struct: camera_index (1 x NCAMS, the file's camera number of
%              each camera, from 1), point_index (1 x NPTS, likewise for the
%              points), color (3 x NPTS, the points' RGB colours), key
%              (1 x NOBS, the feature number of each observation in its
%              image), dropped_cameras, dropped_points, dropped_observations
%     DISTORTION  2 x NCAMS  the radial terms (k1, k2) of each camera
%                            returned, the 'Distortion' of BUNDLE_ADJUST
%
%   The file: the line "# Bundle file v0.3", a line "ncams npts", then per
%   camera five lines (f k1 k2; the three rows of R; t) and per point three
%   lines (position; colour; view list "n cam key x y cam key x y ..." with
%   cameras from 0 and image coordinates relative to the image centre, y
%   up). Its camera maps P = R*X + t to -f*(P(1), P(2))/P(3), looking down -z,
%   like a BAL camera, and the conversion is READ_BAL's: R is pre-multiplied
%   by diag(1, -1, -1), t multiplied by it, the measured y negated, and the
%   principal point is at (0, 0). Its radial distortion f*rho*p, rho =
%   1 + k1*|p|^2 + k2*|p|^4 of p = -P(1:2)/P(3), is BAL's, so k1 and k2 carry
%   over unchanged (see READ_BAL). Rotations become rotation vectors through
%   RODRIGUES_INVERSE.
%
%   A camera the file could not reconstruct (f = 0; its R and t are zeros)
%   has no pose to adjust: it is left out, and INFO.camera_index maps the
%   cameras returned to the file's. An observation in such a camera is left
%   out too (warning read_bundler:unreconstructedCamera), and so is every
%   point that is then observed nowhere (warning read_bundler:unobservedPoints,
%   with their count).
%
%   A file that is not in this format, or that ends early, is an error
%   (read_bundler:badFile, read_bundler:truncated) naming the file and the
%   line; nothing is returned from it. Its messages number cameras and points
%   from 0, as the file does. Every token must be a decimal number,
%   [-+]?(digits with at most one '.')([eE][-+]?digits)? within the range of
%   doubles (as READ_BAL has them), and every focal length 0 or above. The
%   file must end with a line break (or another blank) after its last
%   number: one that ends inside a number was most likely cut short and is
%   refused (read_bundler:truncated) even where the cut left a valid number.
%
%   FILENAME is taken as READ_BAL takes it: from the current folder, "~/" as
%   the home folder, never from the load path; a folder, named pipe or
%   device is refused (read_bundler:notAFile), a missing file is
%   read_bundler:noFile, one that cannot be opened read_bundler:cannotRead.
%   The arguments: read_bundler:badFile (FILENAME),
%   read_bundler:badParameterCount (D).
%
%   Example:
%     [calib, cameras, points, obs, cam, pt, info] = read_bundler('bundle.out');
%     [cameras, points] = bundle_adjust(calib, cameras, points, obs, cam, pt);
%     write_ply('bundle.ply', points, cameras, 'PointColor', info.color);
%
%   See also: READ_BAL, WRITE_BAL, WRITE_PLY, BUNDLE_ADJUST, RODRIGUES_INVERSE.

usage = 'read_bundler(FILE, D), e.g. read_bundler(''bundle.out'', 7)';
path = file_resolve('read_bundler', filename, usage);
if nargin < 2 || (isnumeric(d) && isempty(d))
  d = 7;
end
if ~(isnumeric(d) && isscalar(d) && isreal(d) && d == round(d) && d >= 6 && d <= 10)
  error('read_bundler:badParameterCount', ...
        'read_bundler: D must be a whole number from 6 to 10, got %s; the call is %s', ...
        file_describe(d), usage);
end
file_readable('read_bundler', path);
[fid, reason] = fopen(path, 'r');
if fid < 0
  error('read_bundler:cannotRead', 'read_bundler: cannot read %s: %s', path, reason);
end
text = fread(fid, Inf, '*char')';
fclose(fid);
% Messages name the file as resolved, the one read.
filename = path;

% Line 1 is the format's name; all else is numbers, whose lines matter.
newlines = find(text == char(10));
if isempty(newlines)
  first = text;
else
  first = text(1:newlines(1) - 1);
end
if ~strcmp(strtrim(first), '# Bundle file v0.3')
  fail(filename, 1, 'not a Bundler v0.3 bundle file (its first line must be "# Bundle file v0.3")');
end
nlines = numel(newlines) + 1;
if ~isempty(text) && text(end) == char(10)
  nlines = nlines - 1;
end
body_at = numel(first) + 1;
body = text(body_at + 1:end);

% Every token must be a decimal number; the first that is not names its line.
% BODY starts on line 2.
[values, line_of, bad, reason] = file_numbers(body);
line_of = line_of + 2;
if ~isempty(bad)
  fail(filename, line_of(bad), reason);
end

% The non-blank lines: where each starts among the tokens, and its length.
if isempty(values)
  fail(filename, nlines, 'the file ends here, before the line "ncams npts"', 'truncated');
end
first_token = [1, find(diff(line_of)) + 1];
line_no = line_of(first_token);
count = diff([first_token, numel(values) + 1]);
nrec = numel(first_token);

check_counts(filename, line_no(1), count(1), 2, 'the line "ncams npts"', nrec == 1);
ncams = values(1);
npts = values(2);
if ~whole(ncams) || ~whole(npts)
  fail(filename, line_no(1), 'the camera and point counts must be whole numbers from 0');
end

% Five lines of three numbers per camera (ranges kept to the lines there
% are, whatever the counts claim).
cam_end = 1 + 5 * ncams;
have = 2:min(nrec, cam_end);
k = find(count(have) ~= 3, 1);
if ~isempty(k)
  check_counts(filename, line_no(have(k)), count(have(k)), 3, camera_line(k), have(k) == nrec);
end
if nrec < cam_end
  fail(filename, nlines, sprintf('the file ends here, after %d of its %d cameras', ...
                                 floor(numel(have) / 5), ncams), 'truncated');
end

% Three lines per point: position, colour, view list of 1 + 4n numbers.
pts_end = cam_end + 3 * npts;
have = cam_end + 1:min(nrec, pts_end);
part = mod(have - cam_end - 1, 3);
view_have = have(part == 2);
n = reshape(values(first_token(view_have)), 1, []);
expected = 3 * ones(size(have));
expected(part == 2) = 1 + 4 * n;
bad_count = find(count(have) ~= expected, 1);
bad_n = find(~whole(n), 1);
if ~isempty(bad_n) && (isempty(bad_count) || view_have(bad_n) <= have(bad_count))
  fail(filename, line_no(view_have(bad_n)), ...
       'a view list must start with its length, a whole number from 0');
end
if ~isempty(bad_count)
  r = have(bad_count);
  check_counts(filename, line_no(r), count(r), expected(bad_count), ...
               point_line(floor((r - cam_end - 1) / 3), part(bad_count)), r == nrec);
end
if nrec < pts_end
  fail(filename, nlines, sprintf('the file ends here, after %d of its %d points', ...
                                 floor((nrec - cam_end) / 3), npts), 'truncated');
end
if nrec > pts_end
  fail(filename, line_no(pts_end + 1), ...
       sprintf('more lines than the %d cameras and %d points of its counts', ncams, npts));
end
% Checked last, once the counts are met: files end with a line break, and
% one that ends inside a number was most likely cut there, whatever that
% number now reads as.
if ~isspace(text(end))
  fail(filename, nlines, ['the file ends inside a number, without a line break after it: ' ...
                          'it was probably cut short'], 'truncated');
end

% Cameras: f k1 k2, the rows of R, t.
bal = zeros(15, ncams);
if ncams > 0
  bal(:) = values(first_token(2) + (0:15 * ncams - 1));
end
f = bal(1, :);
R = permute(reshape(bal(4:12, :), 3, 3, ncams), [2 1 3]);
t = bal(13:15, :);
i = find(f < 0, 1);
if ~isempty(i)
  fail(filename, line_no(5 * i - 3), sprintf(['camera %d has f = %.17g, but a focal length must be ' ...
                                              'above 0 (or 0 for a camera without a reconstruction)'], ...
                                             i - 1, f(i)));
end
for i = find(f ~= 0)
  Ri = R(:, :, i);
  if max(max(abs(Ri' * Ri - eye(3)))) > 1e-6 || det(Ri) <= 0
    fail(filename, line_no(5 * i - 2), sprintf('camera %d has no rotation matrix', i - 1));
  end
end

% Points: position and colour, then each view as (cam, key, x, y).
xyz = zeros(3, npts);
color = zeros(3, npts);
view_at = zeros(1, 0);
of_point = zeros(1, 0);
in_point = zeros(1, 0);
if npts > 0
  xyz(:) = values(first_token(cam_end + 3 * (1:npts) - 2) + (0:2)');
  color(:) = values(first_token(cam_end + 3 * (1:npts) - 1) + (0:2)');
end
nobs = sum(n);
if nobs > 0
  of_point = repelem(1:npts, n);
  in_point = (1:nobs) - repelem(cumsum([0, n(1:end - 1)]), n);
  view_at = first_token(cam_end + 3 * of_point) + 4 * in_point - 3;
end
quad = zeros(4, nobs);
quad(:) = values(view_at + (0:3)');
k = find(~whole(quad(1, :)) | quad(1, :) >= ncams | ~whole(quad(2, :)), 1);
if ~isempty(k)
  fail(filename, line_of(view_at(k)), ...
       sprintf('view %d of point %d needs a camera from 0 to %d and a whole feature number', ...
               in_point(k), of_point(k) - 1, ncams - 1));
end

% What the file could not reconstruct stays out.
kept_cam = f ~= 0;
kept_obs = kept_cam(quad(1, :) + 1);
seen = false(1, npts);
seen(of_point(kept_obs)) = true;
dropped_obs = nnz(~kept_obs);
if dropped_obs > 0
  warning('read_bundler:unreconstructedCamera', ...
          'read_bundler: %s: left out %d observations in cameras without a reconstruction (f = 0)', ...
          filename, dropped_obs);
end
if ~all(seen)
  warning('read_bundler:unobservedPoints', ...
          'read_bundler: %s: left out %d points without an observation', filename, nnz(~seen));
end
cam_number = cumsum(kept_cam);
pt_number = cumsum(seen);

% The file's camera turned to look down +z, as READ_BAL does.
R = R(:, :, kept_cam) .* [1; -1; -1];
f = f(kept_cam);
m = numel(f);
intrinsics = [f; f; zeros(1, m); zeros(1, m)];
cameras = [rodrigues_inverse(R); t(:, kept_cam) .* [1; -1; -1]; intrinsics(1:d - 6, :)];
calib = intrinsics;
distortion = bal(2:3, kept_cam);
points = xyz(:, seen);
obs = [quad(3, kept_obs); -quad(4, kept_obs)];
cam = cam_number(quad(1, kept_obs) + 1);
pt = pt_number(of_point(kept_obs));
info = struct('camera_index', find(kept_cam), 'point_index', find(seen), ...
              'color', color(:, seen), 'key', quad(2, kept_obs), ...
              'dropped_cameras', nnz(~kept_cam), 'dropped_points', nnz(~seen), ...
              'dropped_observations', dropped_obs);
end

function ok = whole(v)
ok = v >= 0 & v == round(v);
end

function check_counts(filename, line, have, want, what, is_last)
% A short last line is where a cut file ends.
if nargin > 5 && is_last && have < want
  fail(filename, line, sprintf('the file ends here, with %d of the %d numbers of %s', ...
                               have, want, what), 'truncated');
end
if have ~= want
  fail(filename, line, sprintf('%s must hold %d numbers, found %d', what, want, have));
end
end

function what = camera_line(k)
% Line k of the camera section, from 1.
names = {'the line "f k1 k2"', 'row 1 of R', 'row 2 of R', 'row 3 of R', 'the line t'};
what = sprintf('%s of camera %d', names{mod(k - 1, 5) + 1}, floor((k - 1) / 5));
end

function what = point_line(j, part)
% Line part (0, 1, 2) of point j, from 0.
names = {'the position', 'the colour', 'the view list'};
what = sprintf('%s of point %d', names{part + 1}, j);
end

function fail(filename, line, varargin)
file_fail('read_bundler', filename, line, varargin{:});
end
