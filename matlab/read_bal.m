function varargout = read_bal(filename, d, form)
%READ_BAL  Read a bundle adjustment problem in the BAL text format.
%   [CALIB, CAMERAS, POINTS, MEASURED, VISIBLE, DISTORTION] = READ_BAL(FILENAME)
%   reads the problem in FILENAME (plain text, or bzip2-compressed when the
%   name ends in .bz2; the bzip2 program must be on the path) and converts it
%   to the camera model of LM_LINEARIZE, with one focal length per camera
%   among the parameters (d = 7). READ_BAL(FILENAME, D) chooses the parameter
%   count D (empty: 7):
%     6       pose only; the focal length stays fixed in CALIB
%     7       pose and one focal length (row 7)
%     8, 9    pose and rows 7..D holding (f, f, 0), which the model does not read
%     10      pose, fx, fy, cx, cy (rows 7..10, starting at f, f, 0, 0)
%
%   [CALIB, CAMERAS, POINTS, OBS, CAM, PT, DISTORTION] = READ_BAL(FILENAME, D, 'list')
%   returns the observation list instead of the grid, as the list form of
%   BUNDLE_ADJUST and the list plug-ins take it: memory in proportion to the
%   observations, never NPTS x NCAMS. READ_BAL(FILENAME, D, 'dense') is the
%   first form. The grid takes 24 bytes per (point, camera) pair, observed or
%   not; where the host cannot allocate it, the error (read_bal:outOfMemory)
%   says so and points to the list form.
%
%   Results, for NCAMS cameras, NPTS points and NOBS observations:
%     CALIB       4 x NCAMS        (fx, fy, cx, cy) = (f, f, 0, 0) per camera
%     CAMERAS     D x NCAMS        rotation vector, translation, intrinsics
%     POINTS      3 x NPTS         world points
%   the grid:
%     MEASURED    2 x NPTS x NCAMS image points; zero where not observed
%     VISIBLE     NPTS x NCAMS     1 where observed, 0 elsewhere
%   the list (in the file's order):
%     OBS         2 x NOBS         image points
%     CAM, PT     1 x NOBS         camera and point of each, from 1
%   and in both forms:
%     DISTORTION  2 x NCAMS        the file's radial terms (k1, k2) per camera,
%                                  the 'Distortion' of BUNDLE_ADJUST
%
%   The format: a line "ncams npts nobs"; nobs lines "cam pt x y" (indices
%   from 0); 9 numbers per camera (rotation vector, translation, f, k1, k2);
%   3 per point. It projects P = R*X + t as p = -P(1:2)/P(3) and then
%   f*rho*p with rho = 1 + k1*|p|^2 + k2*|p|^4, the camera looking down -z
%   with y up. This model has positive depth, so the rotation is
%   pre-multiplied by diag(1, -1, -1), the translation multiplied by it, and
%   the measured y negated: then Xc = R*X + t, u = Xc(1)/Xc(3),
%   v = Xc(2)/Xc(3) is p with its y negated, r^2 = u^2 + v^2 = |p|^2, and
%   f*rho*(u, v) with rho = 1 + k1*r^2 + k2*r^4 gives the same image points:
%   k1 and k2 carry over unchanged. Without them (the pinhole plug-ins) a
%   fit ends at a larger residual than one that models them.
%
%   A pair (camera, point) listed twice is two observations in the list; the
%   grid has room for one, so the first form rejects such a file.
%
%   FILENAME is taken as given, never looked up on the load path: a relative
%   name from the current folder, "~/" as the home folder, the same for a
%   plain and a .bz2 name. A folder, a named pipe or a device is refused
%   (read_bal:notAFile) rather than read.
%
%   The file is checked as it is read, and nothing is returned from a file
%   that fails; every message names the file and, where one is to blame, the
%   line (cameras, points and observations are numbered from 0, as in the
%   file):
%     - every token must be a decimal number, [-+]?(digits with at most one
%       '.')([eE][-+]?digits)? within the range of doubles: "--1", "1.5.3",
%       "1-2", "NA" or "Inf" are errors, not numbers;
%     - each line holds one record: the counts, one observation, and in the
%       camera and point sections either one whole camera or point per line
%       or one value per line, whichever the first camera (and the first
%       point) shows; a value missing from or added to a line, or a blank
%       line inside a section, is an error where it happens, so that no
%       value is taken for its neighbour. Blank lines between sections are
%       allowed;
%     - the counts must fit the file: a count that needs more numbers than
%       the file's size can hold is refused before anything is allocated,
%       and the numbers must be exactly those the counts need;
%     - every index in range, and every camera with observations must have
%       f > 0;
%     - the file must end with a line break (or another blank) after its
%       last number. One that ends inside a number was most likely cut short
%       and is refused (read_bal:truncated) even where the cut left a valid
%       number ("3.25" cut to "3.2") and the counts are met.
%   Identifiers: read_bal:badFile (format), read_bal:truncated,
%   read_bal:noFile, read_bal:notAFile, read_bal:cannotRead,
%   read_bal:decompress, read_bal:duplicateObservation (the grid form),
%   read_bal:outOfMemory, and for the arguments read_bal:badFile (FILENAME),
%   read_bal:badParameterCount (D), read_bal:badForm.
%
%   The file is read in blocks of 16 MB, each checked against the grammar
%   and then parsed by one call of the numeric scanner: about 2 s per 10^6
%   observations. A compressed one is first unpacked into a temporary file,
%   which is removed afterwards.
%
%   Example (the bundled Ladybug problem):
%     file = lmplugins_data('problem-49-7776-pre.txt.bz2');
%     [calib, cameras, points, measured, visible] = read_bal(file);
%     size(cameras), size(points), nnz(visible)
%     %  49 cameras of 7 parameters, 7776 points, 31843 observations
%     [calib, cameras, points, obs, cam, pt, distortion] = read_bal(file, 7, 'list');
%     size(obs), size(distortion)
%     %  2 x 31843, 2 x 49
%
%   See also: BUNDLE_ADJUST, WRITE_BAL, LMPLUGINS_DATA, LM_LINEARIZE_OBS, LM_LINEARIZE.

usage = 'read_bal(FILE, D[, FORM]), e.g. read_bal(''problem.txt'', 7, ''list'')';
path = file_resolve('read_bal', filename, usage);
if nargin < 2 || (isnumeric(d) && isempty(d))
  d = 7;
end
if nargin < 3
  form = 'dense';
elseif isa(form, 'string') && isscalar(form)
  form = char(form);
end
if ~(isnumeric(d) && isscalar(d) && isreal(d) && d == round(d) && d >= 6 && d <= 10)
  hint = '';
  if ischar(d) && any(strcmp(d, {'dense', 'list'}))
    hint = sprintf(['; the parameter count comes before the form: read_bal(FILE, 7, ''%s'') ' ...
                    '(or read_bal(FILE, [], ''%s'') for the default 7)'], d, d);
  end
  error('read_bal:badParameterCount', 'read_bal: D must be a whole number from 6 to 10, got %s%s', ...
        file_describe(d), hint);
end
if ~(ischar(form) && any(strcmp(form, {'dense', 'list'})))
  error('read_bal:badForm', 'read_bal: FORM, the third argument, must be ''dense'' or ''list'', got %s', ...
        file_describe(form));
end
file_readable('read_bal', path);

textfile = path;
if numel(path) > 4 && strcmpi(path(end-3:end), '.bz2')
  textfile = [tempname() '.txt'];
  cleanup = onCleanup(@() remove_file(textfile));
  % Both names quoted for the shell; noclobber refuses a file that appeared
  % under the temporary name in the meantime instead of writing through it.
  % bzip2's complaint comes back in OUT, its output goes to the file.
  [status, out] = system(sprintf('set -C; bzip2 -dc -- %s 2>&1 > %s', file_shell_quote(path), ...
                                 file_shell_quote(textfile)));
  if status ~= 0
    error('read_bal:decompress', 'read_bal: bzip2 could not decompress %s: %s', path, strtrim(out));
  end
end

[values, layout] = read_numbers(textfile, path);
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
check_index(path, layout, cam, ncams, 'camera', 'cameras');
check_index(path, layout, pt, npts, 'point', 'points');
obs = [o(3, :); -o(4, :)];
clear o;

% The grid has room for one observation per pair, and its room is found
% before any more work is done.
if ~strcmp(form, 'list')
  pair = pt + npts * (cam - 1);
  [sorted, order] = sort(pair);
  k = find(diff(sorted) == 0, 1);
  if ~isempty(k)
    error('read_bal:duplicateObservation', ...
          ['read_bal: %s, lines %d and %d: observations %d and %d are both of point %d in camera %d, ' ...
           'but the grid holds one per pair (read_bal(FILE, D, ''list'') keeps both)'], path, ...
          line_of(layout, 2, 4 * (order(k) - 1)), line_of(layout, 2, 4 * (order(k + 1) - 1)), ...
          order(k) - 1, order(k + 1) - 1, pt(order(k)) - 1, cam(order(k)) - 1);
  end
  try
    visible = zeros(npts, ncams);
    measured = zeros(2, npts * ncams);
  catch err
    error('read_bal:outOfMemory', ...
          ['read_bal: %s: the grid of %d points x %d cameras (%.3g GB) cannot be allocated (%s); ' ...
           'read_bal(FILE, D, ''list'') returns the %d observations as a list instead'], ...
          path, npts, ncams, 24 * npts * ncams / 1e9, err.message, nobs);
  end
end

% A focal length of 0 or below mirrors or collapses every projection: most
% likely the values have shifted.
f = bal(7, :);
observed = false(1, ncams);
observed(cam) = true;
i = find(observed & ~(f > 0), 1);
if ~isempty(i)
  fail(path, line_of(layout, 3, 9 * (i - 1) + 6), ...
       sprintf('camera %d has f = %.17g, but a camera with observations needs a focal length above 0', ...
               i - 1, f(i)));
end

% The BAL rotation at any angle, then turned to look down +z.
flip = diag([1 -1 -1]);
R = rodrigues(bal(1:3, :), 0);
for i = 1:ncams
  R(:, :, i) = flip * R(:, :, i);
end
intrinsics = [f; f; zeros(1, ncams); zeros(1, ncams)];
cameras = [rodrigues_inverse(R); flip * bal(4:6, :); intrinsics(1:d - 6, :)];
calib = intrinsics;
distortion = bal(8:9, :);

if strcmp(form, 'list')
  varargout = {calib, cameras, points, obs, cam, pt, distortion};
  return;
end

visible(pair) = 1;
measured(:, pair) = obs;
measured = reshape(measured, 2, npts, ncams);
varargout = {calib, cameras, points, measured, visible, distortion};
end

function [values, layout] = read_numbers(textfile, path)
% Every number of the file, checked against the counts of its first line
% and the layout of its lines. Blocks end at the last blank of what was
% read; the rest starts the next.
[fid, reason] = fopen(textfile, 'r');
if fid < 0
  error('read_bal:cannotRead', 'read_bal: cannot read %s: %s', path, reason);
end
closer = onCleanup(@() fclose(fid));
fseek(fid, 0, 'eof');
bytes = ftell(fid);
fseek(fid, 0, 'bof');

values = zeros(0, 1);
layout = [];
final = ' ';
at = 0;
breaks = 0;
carry = '';
block = 2^24;
while true
  text = fread(fid, block, '*char')';
  last = numel(text) < block;
  text = [carry text]; %#ok<AGROW>
  if ~isempty(text)
    final = text(end);
  end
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
  [v, line, bad, reason] = file_numbers(text(1:cut));
  line = line + breaks;
  if ~isempty(bad)
    fail(path, line(bad) + 1, reason);
  end
  if isempty(layout)
    layout = header_layout(path, v, line, last, bytes);
    values = zeros(layout.expected, 1);
  end
  n = numel(v);
  if at + n > layout.expected
    error('read_bal:badFile', 'read_bal: %s holds more numbers than its counts (%d %d %d) need (%d)', ...
          path, layout.counts, layout.expected);
  end
  layout = check_layout(path, layout, at, line);
  values(at + 1:at + n) = v;
  at = at + n;
  if n > 0
    layout.last_line = line(end);
  end
  breaks = breaks + nnz(text(1:cut) == char(10));
  carry = text(cut + 1:end);
  if last
    break;
  end
end
if at ~= layout.expected
  error('read_bal:badFile', 'read_bal: %s holds %d numbers, but its counts (%d %d %d) need %d', ...
        path, at, layout.counts, layout.expected);
end
if ~isspace(final)
  fail(path, layout.last_line + 1, ...
       'the file ends inside a number, without a line break after it: it was probably cut short', ...
       'truncated');
end
end

function layout = header_layout(path, v, line, last, bytes)
% The counts of the first line, checked against what the file can hold
% before anything is allocated, and the sections they make: header,
% observations, cameras, points, each with its first number's index and its
% numbers per line (the cameras' and points' as yet unknown: 0).
if numel(v) < 3 || any(~(v(1:3) >= 0 & v(1:3) == round(v(1:3)) & v(1:3) < 2^40))
  error('read_bal:badFile', 'read_bal: %s does not start with "ncams npts nobs" (three whole numbers)', ...
        path);
end
counts = reshape(v(1:3), 1, 3);
expected = 3 + 4 * counts(3) + 9 * counts(1) + 3 * counts(2);
if last && numel(v) ~= expected
  % All of the file is in hand: its exact count says what is wrong.
  if numel(v) > expected
    error('read_bal:badFile', 'read_bal: %s holds more numbers than its counts (%d %d %d) need (%d)', ...
          path, counts, expected);
  end
  error('read_bal:badFile', 'read_bal: %s holds %d numbers, but its counts (%d %d %d) need %d', ...
        path, numel(v), counts, expected);
end
% Each number takes a character and a blank at least (the last one, in a
% file cut short, its character alone).
if ~last && 2 * expected > bytes + 1
  error('read_bal:badFile', ...
        'read_bal: %s: its counts (%d %d %d) need %d numbers, more than its %d bytes can hold', ...
        path, counts, expected, bytes);
end
layout.counts = counts;
layout.expected = expected;
layout.start = [1, 4, 4 + 4 * counts(3), 4 + 4 * counts(3) + 9 * counts(1), expected + 1];
layout.per_line = [3, 4, 0, 0];
layout.record = [0, 4, 9, 3];
layout.first_line = [line(1), NaN, NaN, NaN];
layout.last_line = line(1);
end

function layout = check_layout(path, layout, at, line)
% Numbers AT + 1, ... on lines LINE: within a record on one line, the next
% record on the next line, a section after any blank lines. The camera and
% point sections take their numbers per line from their first two numbers.
n = numel(line);
if n == 0
  return;
end
g = at + (1:n);
step = diff([layout.last_line, line]);
section = 1 + (g >= layout.start(2)) + (g >= layout.start(3)) + (g >= layout.start(4));
for s = 3:4
  first = layout.start(s);
  if layout.per_line(s) == 0 && first < layout.start(s + 1) && first + 1 <= g(end)
    % The line of the section's second number tells its layout.
    if step(first + 1 - at) == 0
      layout.per_line(s) = layout.record(s);
    else
      layout.per_line(s) = 1;
    end
  end
end
for s = 2:4
  k = find(g == layout.start(s), 1);
  if ~isempty(k)
    layout.first_line(s) = line(k);
  end
end
per_line = layout.per_line(section);
offset = g - layout.start(section);
opens_section = offset == 0 & g > 1;
opens_line = offset > 0 & mod(offset, max(per_line, 1)) == 0;
stays = offset > 0 & ~opens_line;
bad = find((opens_section & step < 1) | (opens_line & step ~= 1) | (stays & step ~= 0), 1);
if isempty(bad)
  return;
end
s = section(bad);
if stays(bad)
  fail(path, line(bad) - step(bad) + 1, ...
       sprintf('this line ends after %d of the %d numbers of %s', ...
               mod(offset(bad), per_line(bad)), per_line(bad), record_name(layout, g(bad))));
elseif step(bad) == 0
  before = sum(g(bad) - 1 >= layout.start(1:4));
  fail(path, line(bad) + 1, sprintf('this line holds more numbers than %s has (%d)%s', ...
                                    record_name(layout, g(bad) - 1), layout.per_line(before), ...
                                    layout_note(layout, before)));
else
  fail(path, line(bad) - step(bad) + 2, ...
       sprintf('a blank line inside the %s%s', ...
               pick({'', 'observations', 'cameras', 'points'}, s), layout_note(layout, s)));
end
end

function what = record_name(layout, g)
% The record number G belongs to, as the file numbers it.
s = sum(g >= layout.start(1:4));
offset = g - layout.start(s);
if s == 1
  what = 'the line "ncams npts nobs"';
  return;
end
unit = pick({'', 'observation', 'camera', 'point'}, s);
r = floor(offset / layout.record(s));
if layout.per_line(s) == 1
  what = sprintf('value %d of %s %d', mod(offset, layout.record(s)) + 1, unit, r);
else
  what = sprintf('%s %d', unit, r);
end
end

function note = layout_note(layout, s)
% The layout a section was found to have, for messages.
note = '';
if s >= 3 && layout.per_line(s) == 1
  note = sprintf(' (the file has one value per line, as its first %s shows)', ...
                 pick({'', '', 'camera', 'point'}, s));
elseif s >= 3
  note = sprintf(' (the file has one %s per line, as its first shows)', pick({'', '', 'camera', 'point'}, s));
end
end

function line = line_of(layout, s, offset)
% The line (from 1) of number OFFSET (from 0) of section S of a file that
% passed its layout checks: one record per line from the section's first.
line = layout.first_line(s) + 1 + floor(offset / max(layout.per_line(s), 1));
end

function check_index(path, layout, index, count, unit, units)
k = find(~(index >= 1 & index <= count & index == round(index)), 1);
if ~isempty(k)
  fail(path, line_of(layout, 2, 4 * (k - 1)), ...
       sprintf('observation %d has a %s index out of range: %.17g, where the %s are 0 to %d', ...
               k - 1, unit, index(k) - 1, units, count - 1));
end
end

function v = pick(list, k)
v = list{k};
end

function fail(path, line, varargin)
file_fail('read_bal', path, line, varargin{:});
end

function remove_file(name)
if exist(name, 'file')
  delete(name);
end
end
