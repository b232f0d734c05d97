function varargout = read_bal(filename, d, form)
%READ_BAL  Read a bundle adjustment problem in the BAL text format.
%   [CALIB, CAMERAS, POINTS, MEASURED, VISIBLE] = READ_BAL(FILENAME) reads the
%   problem in FILENAME (plain text, or bzip2-compressed when the name ends
%   in .bz2; the bzip2 program must be on the path) and converts it to the
%   camera model of LM_LINEARIZE, with one focal length per camera among the
%   parameters (d = 7). READ_BAL(FILENAME, D) chooses the parameter count D
%   (empty: 7):
%     6       pose only; the focal length stays fixed in CALIB
%     7       pose and one focal length (row 7)
%     8, 9    pose and rows 7..D holding (f, f, 0), which the model does not read
%     10      pose, fx, fy, cx, cy (rows 7..10, starting at f, f, 0, 0)
%
%   [CALIB, CAMERAS, POINTS, OBS, CAM, PT] = READ_BAL(FILENAME, D, 'list')
%   returns the observation list instead of the grid, as the list form of
%   BUNDLE_ADJUST and the list plug-ins take it: memory in proportion to the
%   observations, never NPTS x NCAMS. READ_BAL(FILENAME, D, 'dense') is the
%   first form.
%
%   Results, for NCAMS cameras, NPTS points and NOBS observations:
%     CALIB     4 x NCAMS        (fx, fy, cx, cy) = (f, f, 0, 0) per camera
%     CAMERAS   D x NCAMS        rotation vector, translation, intrinsics
%     POINTS    3 x NPTS         world points
%   the grid:
%     MEASURED  2 x NPTS x NCAMS image points; zero where not observed
%     VISIBLE   NPTS x NCAMS     1 where observed, 0 elsewhere
%   the list (in the file's order):
%     OBS       2 x NOBS         image points
%     CAM, PT   1 x NOBS         camera and point of each, from 1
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
%   A pair (camera, point) listed twice is two observations in the list; the
%   grid has room for one, so the first form rejects such a file.
%
%   The file is read in blocks of 16 MB, each parsed by
%   one call of the numeric scanner, so a file of 10^7 observations takes
%   seconds; a compressed one is first unpacked into a temporary file, which
%   is removed afterwards.
%
%   Example (the bundled Ladybug problem):
%     [calib, cameras, points, measured, visible] = ...
%         read_bal('data/problem-49-7776-pre.txt.bz2');
%     size(cameras), size(points), nnz(visible)
%     %  49 cameras of 7 parameters, 7776 points, 31843 observations
%     [calib, cameras, points, obs, cam, pt] = ...
%         read_bal('data/problem-49-7776-pre.txt.bz2', 7, 'list');
%     size(obs)
%     %  2 x 31843
%
%   See also: BUNDLE_ADJUST, LM_LINEARIZE_OBS, LM_LINEARIZE, RODRIGUES.

if nargin < 2 || isempty(d)
  d = 7;
end
if nargin < 3
  form = 'dense';
end
if ~(isnumeric(d) && isscalar(d) && isreal(d) && d == round(d) && d >= 6 && d <= 10)
  error('read_bal:badParameterCount', 'read_bal: D must be an integer from 6 to 10');
end
if ~(ischar(form) && any(strcmp(form, {'dense', 'list'})))
  error('read_bal:badForm', 'read_bal: the third argument must be ''dense'' or ''list''');
end
if ~(ischar(filename) && isrow(filename))
  error('read_bal:badFile', 'read_bal: FILENAME must be a file name');
end
if ~exist(filename, 'file')
  error('read_bal:noFile', 'read_bal: no file %s', filename);
end

textfile = filename;
if numel(filename) > 4 && strcmpi(filename(end-3:end), '.bz2')
  textfile = [tempname() '.txt'];
  cleanup = onCleanup(@() remove_file(textfile));
  % Both names quoted for the shell; noclobber refuses a file that appeared
  % under the temporary name in the meantime instead of writing through it.
  % bzip2's complaint comes back in OUT, its output goes to the file.
  [status, out] = system(sprintf('set -C; bzip2 -dc -- %s 2>&1 > %s', shell_quote(filename), ...
                                 shell_quote(textfile)));
  if status ~= 0
    error('read_bal:decompress', 'read_bal: bzip2 could not decompress %s: %s', filename, ...
          strtrim(out));
  end
end

values = read_numbers(textfile, filename);
ncams = values(1);
npts = values(2);
nobs = values(3);

at = 3;
o = reshape(values(at + 1:at + 4 * nobs), 4, nobs);
at = at + 4 * nobs;
bal = reshape(values(at + 1:at + 9 * ncams), 9, ncams);
at = at + 9 * ncams;
points = reshape(values(at + 1:at + 3 * npts), 3, npts);
clear values;

cam = o(1, :) + 1;
pt = o(2, :) + 1;
if any(~(cam >= 1 & cam <= ncams & cam == round(cam))) || ...
   any(~(pt >= 1 & pt <= npts & pt == round(pt)))
  error('read_bal:badFile', 'read_bal: %s has an observation index out of range', filename);
end
obs = [o(3, :); -o(4, :)];
clear o;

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

if strcmp(form, 'list')
  varargout = {calib, cameras, points, obs, cam, pt};
  return;
end

pair = pt + npts * (cam - 1);
if numel(unique(pair)) ~= nobs
  error('read_bal:duplicateObservation', ...
        'read_bal: %s observes some point twice in one camera', filename);
end
visible = zeros(npts, ncams);
visible(pair) = 1;
measured = zeros(2, npts * ncams);
measured(:, pair) = obs;
measured = reshape(measured, 2, npts, ncams);
varargout = {calib, cameras, points, measured, visible};
end

function values = read_numbers(textfile, filename)
% Every number of the file, checked against the counts of its first line.
% Blocks end at the last blank of what was read; the rest starts the next.
fid = fopen(textfile, 'r');
if fid < 0
  error('read_bal:noFile', 'read_bal: cannot open %s', filename);
end
closer = onCleanup(@() fclose(fid));
header = fscanf(fid, '%f', 3);
if numel(header) < 3 || any(~(header >= 0 & header == round(header) & header < 2^40))
  error('read_bal:badFile', 'read_bal: %s does not start with "ncams npts nobs"', filename);
end
expected = 3 + 4 * header(3) + 9 * header(1) + 3 * header(2);
values = zeros(expected, 1);
values(1:3) = header;
at = 3;
carry = '';
block = 2^24;
while true
  text = fread(fid, block, '*char')';
  last = numel(text) < block;
  text = [carry text]; %#ok<AGROW>
  if last
    cut = numel(text);
  else
    cut = find(isspace(text(max(1, end - 4096):end)), 1, 'last');
    if isempty(cut)
      % No blank near the end: a very long token; read on before parsing.
      carry = text;
      continue;
    end
    cut = cut + max(1, numel(text) - 4096) - 1;
  end
  [v, count, msg] = sscanf(text(1:cut), '%f');
  if ~isempty(msg) && ~all(isspace(text(1:cut)))
    error('read_bal:badFile', 'read_bal: %s has something other than a number after its %dth one', ...
          filename, at + count);
  end
  if at + count > expected
    error('read_bal:badFile', 'read_bal: %s holds more numbers than its counts (%d %d %d) need (%d)', ...
          filename, header, expected);
  end
  values(at + 1:at + count) = v;
  at = at + count;
  carry = text(cut + 1:end);
  if last
    break;
  end
end
if at ~= expected
  error('read_bal:badFile', 'read_bal: %s holds %d numbers, but its counts (%d %d %d) need %d', ...
        filename, at, header, expected);
end
end

function q = shell_quote(name)
% One word for the shell whatever the name holds: single quotes, each
% single quote inside as '\''.
q = ['''' strrep(name, '''', '''\''''') ''''];
end

function remove_file(name)
if exist(name, 'file')
  delete(name);
end
end
