function [calib, cameras, points, measured, visible] = read_bal(filename, d)
%READ_BAL  Read a bundle adjustment problem in the BAL text format.
%   [CALIB, CAMERAS, POINTS, MEASURED, VISIBLE] = READ_BAL(FILENAME) reads the
%   problem in FILENAME (plain text, or bzip2-compressed when the name ends
%   in .bz2; the bzip2 program must be on the path) and converts it to the
%   camera model of LM_LINEARIZE, with one focal length per camera among the
%   parameters (d = 7). READ_BAL(FILENAME, D) chooses the parameter count D:
%     6       pose only; the focal length stays fixed in CALIB
%     7       pose and one focal length (row 7)
%     8, 9    pose and rows 7..D holding (f, f, 0), which the model does not read
%     10      pose, fx, fy, cx, cy (rows 7..10, starting at f, f, 0, 0)
%
%   Results, for NCAMS cameras and NPTS points:
%     CALIB     4 x NCAMS        (fx, fy, cx, cy) = (f, f, 0, 0) per camera
%     CAMERAS   D x NCAMS        rotation vector, translation, intrinsics
%     POINTS    3 x NPTS         world points
%     MEASURED  2 x NPTS x NCAMS image points; zero where not observed
%     VISIBLE   NPTS x NCAMS     1 where observed, 0 elsewhere
%
%   The format: a line "ncams npts nobs"; nobs lines "cam pt x y" (indices
%   from 0); 9 numbers per camera (rotation vector, translation, f, k1, k2);
%   3 per point. It projects P = R*X + t as p = -f*(P(1), P(2))/P(3), the
%   camera looking down -z with y up. This model has positive depth, so the
%   rotation is pre-multiplied by diag(1, -1, -1), the translation multiplied
%   by it, and the measured y negated: then Xc = R*X + t and
%   u = f*Xc(1)/Xc(3), v = f*Xc(2)/Xc(3) give the same image points.
%
%   The radial distortion k1, k2 is ignored: the pinhole model has none, so
%   a fit ends at a larger residual than one that models it.
%
%   Example (the bundled Ladybug problem):
%     [calib, cameras, points, measured, visible] = ...
%         read_bal('data/problem-49-7776-pre.txt.bz2');
%     size(cameras), size(points), nnz(visible)
%     %  49 cameras of 7 parameters, 7776 points, 31843 observations
%
%   See also: BUNDLE_ADJUST, LM_LINEARIZE, RODRIGUES.

if nargin < 2
  d = 7;
end
if ~(isnumeric(d) && isscalar(d) && d == round(d) && d >= 6 && d <= 10)
  error('read_bal:badParameterCount', 'read_bal: D must be an integer from 6 to 10');
end
if ~ischar(filename)
  error('read_bal:badFile', 'read_bal: FILENAME must be a file name');
end
if ~exist(filename, 'file')
  error('read_bal:noFile', 'read_bal: no file %s', filename);
end

textfile = filename;
if numel(filename) > 4 && strcmpi(filename(end-3:end), '.bz2')
  textfile = [tempname() '.txt'];
  cleanup = onCleanup(@() remove_file(textfile));
  [status, out] = system(sprintf('bzip2 -dc "%s" > "%s"', filename, textfile));
  if status ~= 0
    error('read_bal:decompress', 'read_bal: bzip2 could not decompress %s: %s', filename, out);
  end
end

fid = fopen(textfile, 'r');
if fid < 0
  error('read_bal:noFile', 'read_bal: cannot open %s', textfile);
end
values = fscanf(fid, '%f');
fclose(fid);

if numel(values) < 3
  error('read_bal:badFile', 'read_bal: %s does not start with "ncams npts nobs"', filename);
end
ncams = values(1);
npts = values(2);
nobs = values(3);
expected = 3 + 4 * nobs + 9 * ncams + 3 * npts;
if numel(values) ~= expected
  error('read_bal:badFile', 'read_bal: %s holds %d numbers, but its counts (%d %d %d) need %d', ...
        filename, numel(values), ncams, npts, nobs, expected);
end

at = 3;
obs = reshape(values(at + 1:at + 4 * nobs), 4, nobs);
at = at + 4 * nobs;
bal = reshape(values(at + 1:at + 9 * ncams), 9, ncams);
at = at + 9 * ncams;
points = reshape(values(at + 1:at + 3 * npts), 3, npts);

cam = obs(1, :) + 1;
pt = obs(2, :) + 1;
if any(cam < 1 | cam > ncams | cam ~= round(cam)) || any(pt < 1 | pt > npts | pt ~= round(pt))
  error('read_bal:badFile', 'read_bal: %s has an observation index out of range', filename);
end
pair = pt + npts * (cam - 1);
if numel(unique(pair)) ~= nobs
  error('read_bal:duplicateObservation', ...
        'read_bal: %s observes some point twice in one camera', filename);
end

visible = zeros(npts, ncams);
visible(pair) = 1;
measured = zeros(2, npts * ncams);
measured(:, pair) = [obs(3, :); -obs(4, :)];
measured = reshape(measured, 2, npts, ncams);

% The BAL rotation at any angle, then turned to look down +z.
flip = diag([1 -1 -1]);
R = rodrigues(bal(1:3, :), 0);
for i = 1:ncams
  R(:, :, i) = flip * R(:, :, i);
end
f = bal(7, :);
intrinsics = [f; f; zeros(1, ncams); zeros(1, ncams)];
cameras = [rodrigues_inverse(R); flip * bal(4:6, :); intrinsics(1:d - 6, :)];
calib = intrinsics;
end

function remove_file(name)
if exist(name, 'file')
  delete(name);
end
end
