function [calib, cameras, points, obs, cam, pt, info] = read_colmap(folder, d, varargin)
%READ_COLMAP  Read a COLMAP sparse model (text or binary) into the observation list.
%   [CALIB, CAMERAS, POINTS, OBS, CAM, PT, INFO] = READ_COLMAP(FOLDER) reads
%   the sparse model in FOLDER: cameras.txt, images.txt and points3D.txt, or
%   cameras.bin, images.bin and points3D.bin (other files there, such as
%   rigs or frames, are ignored). Each COLMAP image becomes one camera of
%   this toolbox, in the order of the images file, with one focal length
%   among its parameters (D = 7). READ_COLMAP(FOLDER, D) chooses the
%   parameter count D (empty: 7):
%     6       pose only; all intrinsics stay fixed in CALIB
%     7       pose and one focal length (row 7); every camera an image uses
%             must have fx = fy (a PINHOLE or OPENCV camera with two focal
%             lengths is the error read_colmap:cannotHold: read it with 6 or 10)
%     8, 9    pose and rows 7..D holding (fx, fy, cx), which the model does not read
%     10      pose, fx, fy, cx, cy (rows 7..10)
%
%   READ_COLMAP(FOLDER, D, 'Format', F) reads the text (F = 'text') or the
%   binary files (F = 'binary'). Without it, the binary files are read when
%   all three are there (they hold every number exactly), else the text
%   files; a folder with neither set complete is the error read_colmap:noModel
%   naming what is missing.
%
%   Results, for NCAMS images, NPTS 3-D points and NOBS observations:
%     CALIB    4 x NCAMS   fx, fy, cx, cy of each image's camera
%     CAMERAS  D x NCAMS   rotation vector, translation, intrinsics; the pose
%                          maps world to camera, P = R*X + t, as in the file
%     POINTS   3 x NPTS    the 3-D points, in the file's order
%     OBS      2 x NOBS    the 2-D point of each observation, pixels with the
%                          origin at the image's top-left corner
%     CAM, PT  1 x NOBS    image and point of each observation (from 1); point
%                          by point, each point's track in the file's order
%     INFO     struct:
%       format        'text' or 'binary', what was read
%       distortion    m x NCAMS lens coefficients in the order k1, k2, p1, p2
%                     (as BUNDLE_ADJUST's 'Distortion' takes them): m is the
%                     most any camera used needs (0 for pinhole cameras only,
%                     1 SIMPLE_RADIAL, 2 RADIAL, 4 OPENCV), zeros where a
%                     camera's model has fewer
%       groups        1 x NCAMS: the COLMAP camera of each image, 1..G in the
%                     order of the cameras file (BUNDLE_ADJUST's
%                     'IntrinsicsGroups': images of one camera share its
%                     intrinsics)
%       camera_ids    1 x G CAMERA_IDs; models (1 x G cell of model names),
%                     sizes (2 x G: width; height), params (1 x G cell: each
%                     camera's parameters as the file holds them)
%       image_ids     1 x NCAMS IMAGE_IDs; names (1 x NCAMS cell);
%                     quaternions (4 x NCAMS: qw, qx, qy, qz as read)
%       point_ids     1 x NPTS POINT3D_IDs; colors (3 x NPTS uint8, R G B);
%                     errors (1 x NPTS, each point's mean reprojection error)
%       point2d       1 x NOBS: the index (from 0) of each observation's 2-D
%                     point among its image's 2-D points
%       untracked     2 x NU: the 2-D points that have no 3-D point, with
%                     untracked_cam (1 x NU, their image) and
%                     untracked_index (1 x NU, their index, from 0)
%   INFO holds what WRITE_COLMAP needs to write the same model back.
%
%   The camera models: SIMPLE_PINHOLE (f, cx, cy), PINHOLE (fx, fy, cx, cy),
%   SIMPLE_RADIAL (f, cx, cy, k), RADIAL (f, cx, cy, k1, k2) and OPENCV (fx,
%   fy, cx, cy, k1, k2, p1, p2); any other is the error
%   read_colmap:unknownModel naming it. With u = P(1)/P(3), v = P(2)/P(3),
%   r2 = u^2 + v^2 and rho = 1 + k1*r2 + k2*r2^2, the pixel is
%   (fx*ud + cx, fy*vd + cy) with ud = u*rho + 2*p1*u*v + p2*(r2 + 2*u^2) and
%   vd = v*rho + p1*(r2 + 2*v^2) + 2*p2*u*v.
%
%   Quaternions (scalar first, Hamilton) are normalised and turned into
%   rotation vectors of angle 0 to pi (q and -q alike); one whose length is
%   not 1 to within 1e-6 is refused. The camera model of the plug-ins takes
%   an angle below 1e-6 as no rotation.
%
%   Every id, count and reference is checked: ids must be unique; an image's
%   camera, a 2-D point's 3-D point and a track's image and 2-D point must
%   exist; a track and the 2-D points must tell the same story (a 2-D point
%   of a 3-D point is in that point's track, once). A malformed file is an
%   error read_colmap:<reason> naming the file and the line (text) or the
%   byte offset from 0 (binary); reasons: badNumber, badLine, badValue,
%   unknownModel, badParameters, badQuaternion, duplicateId, missingCamera,
%   missingImage, missing2DPoint, missingPoint, inconsistentTrack,
%   truncated, badFile, cannotHold, cannotRead. Binary counts are checked
%   against the file's size before anything is allocated. The arguments'
%   errors: badFolder, noFolder, noModel, badParameterCount, badOptions,
%   unknownOption, badOption. A relative FOLDER is taken from the current
%   folder and "~" is the home folder; the load path is never searched.
%
%   Example (a model folder of COLMAP's, adjusted with its lens, written back):
%     folder = 'sparse/0';
%     [calib, cameras, points, obs, cam, pt, info] = read_colmap(folder, 10);
%     [cameras, points] = bundle_adjust(calib, cameras, points, obs, cam, pt, ...
%         'Distortion', info.distortion, 'IntrinsicsGroups', info.groups);
%     write_colmap('sparse/refined', calib, cameras, points, obs, cam, pt, info);
%   and the bundled problem taken to a COLMAP folder and back:
%     [calib, cameras, points, obs, cam, pt, k] = ...
%         read_bal(lmplugins_data('problem-49-7776-pre.txt.bz2'), 7, 'list');
%     folder = tempname();
%     write_colmap(folder, calib, cameras, points, obs, cam, pt, struct('distortion', k));
%     [calib, cameras, points, obs, cam, pt, info] = read_colmap(folder, 7);
%     info.models(1:3)   % RADIAL: one focal length, k1 and k2
%
%   See also: WRITE_COLMAP, READ_BAL, READ_BUNDLER, BUNDLE_ADJUST, WRITE_PLY.

usage = 'read_colmap(FOLDER, D [, ''Format'', ''text'' | ''binary''])';
if nargin < 2 || isempty(d)
  d = 7;
end
if ~(isnumeric(d) && isscalar(d) && isreal(d) && d == round(d) && d >= 6 && d <= 10)
  error('read_colmap:badParameterCount', 'read_colmap: D must be an integer from 6 to 10, got %s', ...
        file_describe(d));
end
format = colmap_format('read_colmap', varargin, '');
folder = colmap_folder('read_colmap', folder, usage);
if exist(folder, 'dir') ~= 7
  error('read_colmap:noFolder', 'read_colmap: no folder %s', folder);
end
[format, files] = choose_format(folder, format);
if strcmp(format, 'binary')
  model = read_binary(files);
else
  model = read_text(files);
end
[calib, cameras, points, obs, cam, pt, info] = assemble(model, d);
info.format = format;
info = orderfields(info);
end

%% ---- which files

function [format, files] = choose_format(folder, format)
names = {'cameras', 'images', 'points3D'};
text = fullfile(folder, strcat(names, '.txt'));
binary = fullfile(folder, strcat(names, '.bin'));
has_text = cellfun(@(f) exist(f, 'file') == 2, text);
has_binary = cellfun(@(f) exist(f, 'file') == 2, binary);
if isempty(format)
  if all(has_binary)
    format = 'binary';
  elseif all(has_text)
    format = 'text';
  else
    found = [strcat(names(has_text), '.txt'), strcat(names(has_binary), '.bin')];
    if isempty(found)
      found = {'none of them'};
    end
    error('read_colmap:noModel', ['read_colmap: %s holds no COLMAP model: that is cameras, images ' ...
          'and points3D, all .txt or all .bin; it has %s'], folder, strjoin(found, ', '));
  end
end
if strcmp(format, 'binary')
  files = binary;
  have = has_binary;
else
  files = text;
  have = has_text;
end
if ~all(have)
  error('read_colmap:noModel', 'read_colmap: %s has no %s', folder, strjoin(files(~have), ', '));
end
end

function b = read_bytes(path)
% The whole file as a column of bytes.
file_readable('read_colmap', path);
[fid, reason] = fopen(path, 'r', 'ieee-le');
if fid < 0
  error('read_colmap:cannotRead', 'read_colmap: cannot open %s: %s', path, reason);
end
closer = onCleanup(@() fclose(fid));
b = fread(fid, Inf, '*uint8');
b = b(:);
end

%% ---- text files

function [text, tok, nlines, comment] = load_text(path)
% The file as characters, with its comment lines blanked, and its other
% tokens: start, finish and line of each.
text = char(read_bytes(path)');
text(text == char(13)) = ' ';
breaks = find(text == char(10));
nlines = numel(breaks) + (~isempty(text) && text(end) ~= char(10));
% Blanks as the format has them; the host's isspace is unreliable for
% bytes above 127, which names may hold.
space = text == ' ' | (text >= 9 & text <= 13);
start = find(~space & [true, space(1:end - 1)]);
finish = find(~space & [space(2:end), true]);
line = positions_after(breaks, start) + 1;
comment = false(1, nlines);
comment(line(starts_line(line) & text(start) == '#')) = true;
line_start = [1, breaks + 1];
line_end = [breaks - 1, numel(text)];
c = find(comment);
text = blank(text, line_start(c), line_end(c));
kept = ~comment(line);
tok = struct('start', start(kept), 'finish', finish(kept), 'line', line(kept));
end

function text = blank(text, s, e)
% TEXT with the ranges S(k)..E(k) (disjoint, increasing) turned to spaces.
text(range_mask(numel(text), s, e)) = ' ';
end

function mask = range_mask(n, s, e)
% The logical 1 x N mask of the ranges S(k)..E(k) (disjoint, increasing),
% one byte per position.
keep = e >= s;
s = s(keep);
e = e(keep);
mark = zeros(1, n + 1, 'int8');
mark(e + 1) = -1;
mark(s) = mark(s) + 1;
mask = logical(cumsum(mark(1:n)));
end

function [values, line] = numbers(text, path)
% Every token left in TEXT read as a number, each with its line. A byte
% above 127 is no part of a number, whatever the host's scanner makes of it.
high = find(text > 127, 1);
if ~isempty(high)
  error('read_colmap:badNumber', 'read_colmap: %s, line %d: a byte %d where a number should be', ...
        path, nnz(text(1:high) == char(10)) + 1, double(text(high)));
end
[values, line, bad, reason] = file_numbers(text);
if ~isempty(bad)
  error('read_colmap:badNumber', 'read_colmap: %s, line %d: %s', path, line(bad) + 1, reason);
end
values = values';
line = line + 1;
end

function [rank, count, first] = ranks(line)
% For tokens in line order: each one's place in its line (from 1), the
% number of tokens of each line that has any, and the first token of each.
n = numel(line);
first = find(starts_line(line));
count = diff([first, n + 1]);
rank = (1:n) - colmap_repeat(first, count) + 1;
end

function f = starts_line(line)
% Which tokens (in line order) are the first of their line.
f = true(1, numel(line));
f(2:end) = diff(line) ~= 0;
end

function model = read_text(files)
model = struct('files', {files}, 'unit', 'line');
models = colmap_models();

% cameras.txt: CAMERA_ID MODEL WIDTH HEIGHT PARAMS...
[text, tok] = load_text(files{1});
[rank, count, first] = ranks(tok.line);
where = tok.line(first);
short = find(count < 4, 1);
if ~isempty(short)
  fail(model, 1, where(short), 'badLine', sprintf(['a camera line is CAMERA_ID MODEL WIDTH HEIGHT ' ...
       'PARAMS..., found %d fields'], count(short)));
end
name_tok = find(rank == 2);
names = arrayfun(@(k) text(tok.start(k):tok.finish(k)), name_tok, 'UniformOutput', false);
text = blank(text, tok.start(name_tok), tok.finish(name_tok));
values = numbers(text, files{1});
n = numel(first);
at = cumsum([0, count - 1]);
at = at(1:n);
[known, kind] = ismember(names, {models.name});
bad = find(~known, 1);
if ~isempty(bad)
  fail(model, 1, where(bad), 'unknownModel', sprintf(['camera model %s is not one this toolbox ' ...
       'reads (%s)'], names{bad}, strjoin({models.name}, ', ')));
end
params = cell(1, n);
for k = 1:n
  m = models(kind(k));
  if count(k) - 4 ~= m.count
    fail(model, 1, where(k), 'badParameters', sprintf('a %s camera has %d parameters, found %d', ...
         m.name, m.count, count(k) - 4));
  end
  params{k} = values(at(k) + (4:count(k) - 1));
end
model.cams = struct('id', values(at + 1), 'model', kind, 'width', values(at + 2), ...
                    'height', values(at + 3), 'at', where);
model.cams.params = params;

% images.txt: per image a line IMAGE_ID QW QX QY QZ TX TY TZ CAMERA_ID NAME
% and a line of X Y POINT3D_ID triples, which may be empty; blank lines
% after the last image are no image.
[text, tok, nlines, comment] = load_text(files{2});
lines = find(~comment);
per_line = zeros(1, nlines);
[~, count, first] = ranks(tok.line);
per_line(tok.line(first)) = count;
last = find(per_line(lines) > 0, 1, 'last');
if isempty(last)
  lines = zeros(1, 0);
else
  lines = lines(1:min(numel(lines), last + mod(last, 2)));
end
if mod(numel(lines), 2) ~= 0
  fail(model, 2, nlines, 'truncated', sprintf(['the file ends here, without the 2-D point line of ' ...
       'its image %d (line %d)'], (numel(lines) + 1) / 2, lines(end)));
end
head = lines(1:2:end);
short = find(per_line(head) < 10, 1);
if ~isempty(short)
  fail(model, 2, head(short), 'badLine', sprintf(['an image line is IMAGE_ID QW QX QY QZ TX TY TZ ' ...
       'CAMERA_ID NAME, found %d fields'], per_line(head(short))));
end
tail = lines(2:2:end);
odd = find(mod(per_line(tail), 3) ~= 0, 1);
if ~isempty(odd)
  fail(model, 2, tail(odd), 'badLine', sprintf(['a 2-D point line holds X Y POINT3D_ID triples, ' ...
       'found %d numbers'], per_line(tail(odd))));
end
is_head = false(1, nlines);
is_head(head) = true;
head_first = zeros(1, nlines);
head_first(tok.line(first)) = first;
from = head_first(head) + 9;
to = head_first(head) + per_line(head) - 1;
names = arrayfun(@(a, b) text(tok.start(a):tok.finish(b)), from, to, 'UniformOutput', false);
names = reshape(names, 1, []);
text = blank(text, tok.start(from), tok.finish(to));
[values, line] = numbers(text, files{2});
header = reshape(values(is_head(line)), 9, []);
triples = reshape(values(~is_head(line)), 3, []);
model.imgs = struct('id', header(1, :), 'q', header(2:5, :), 't', header(6:8, :), ...
                    'camera', header(9, :), 'at', head);
model.imgs.name = names;
kp_count = per_line(tail) / 3;
kp_img = colmap_repeat(1:numel(head), kp_count);
model.kp = struct('xy', triples(1:2, :), 'p3d', triples(3, :), 'img', kp_img, ...
                  'idx', colmap_within(kp_count), 'at', tail(kp_img));

% points3D.txt: POINT3D_ID X Y Z R G B ERROR then IMAGE_ID POINT2D_IDX pairs.
[text, tok] = load_text(files{3});
[~, count, first] = ranks(tok.line);
where = tok.line(first);
bad = find(count < 8 | mod(count, 2) ~= 0, 1);
if ~isempty(bad)
  fail(model, 3, where(bad), 'badLine', sprintf(['a point line is POINT3D_ID X Y Z R G B ERROR and ' ...
       'IMAGE_ID POINT2D_IDX pairs, found %d numbers'], count(bad)));
end
values = numbers(text, files{3});
n = numel(first);
at = cumsum([0, count]);
at = at(1:n);
head = values(at + (1:8)');
is_track = true(1, numel(values));
is_track(at + (1:8)') = false;
pairs = reshape(values(is_track), 2, []);
track = (count - 8) / 2;
model.pts = struct('id', head(1, :), 'xyz', head(2:4, :), 'rgb', head(5:7, :), ...
                   'err', head(8, :), 'at', where);
model.pts.xyz = reshape(model.pts.xyz, 3, n);
t_pt = colmap_repeat(1:n, track);
model.trk = struct('image', pairs(1, :), 'idx', pairs(2, :), 'pt', t_pt, 'at', where(t_pt));
end

function count = positions_after(marks, at)
% How many of MARKS lie before each position AT (both increasing).
[~, order] = sort([marks, at]);
is_mark = order <= numel(marks);
so_far = cumsum(is_mark);
count = so_far(~is_mark);
end

%% ---- binary files

function model = read_binary(files)
model = struct('files', {files}, 'unit', 'byte');
models = colmap_models();

% cameras.bin: per camera uint32 id, int32 model, uint64 width, height, doubles.
b = read_bytes(files{1});
n = counted(model, 1, b, 48, 'cameras');
cams = struct('id', zeros(1, n), 'model', zeros(1, n), 'width', zeros(1, n), ...
              'height', zeros(1, n), 'at', zeros(1, n));
cams.params = cell(1, n);
at = 8;
for k = 1:n
  need(model, 1, b, at, 24, 'camera %d of %d', k, n);
  id = whole(b, at + 4, 4);
  id = id - 2^32 * (id >= 2^31);
  kind = find([models.id] == id, 1);
  if isempty(kind)
    fail(model, 1, at + 4, 'unknownModel', sprintf(['camera model id %d is not one this toolbox ' ...
         'reads (%s)'], id, strjoin(arrayfun(@(m) sprintf('%d %s', m.id, m.name), models, ...
                                                 'UniformOutput', false), ', ')));
  end
  m = models(kind);
  need(model, 1, b, at, 24 + 8 * m.count, 'camera %d of %d (%s)', k, n, m.name);
  cams.id(k) = whole(b, at, 4);
  cams.model(k) = kind;
  cams.width(k) = whole(b, at + 8, 8);
  cams.height(k) = whole(b, at + 16, 8);
  cams.params{k} = decode(b, at + 24, 'double', m.count)';
  cams.at(k) = at;
  at = at + 24 + 8 * m.count;
end
finished(model, 1, b, at, 'cameras');
model.cams = cams;

% images.bin: per image uint32 id, 7 doubles, uint32 camera, the name and a
% zero byte, uint64 count, then 24 bytes per 2-D point.
b = read_bytes(files{2});
n = counted(model, 2, b, 73, 'images');
head = zeros(1, n);
block = zeros(1, n);
kp_count = zeros(1, n);
names = cell(1, n);
at = 8;
for k = 1:n
  need(model, 2, b, at, 65, 'image %d of %d', k, n);
  len = name_length(b, at + 64);
  if isempty(len)
    fail(model, 2, at + 64, 'truncated', sprintf(['the file ends in the name of image %d of %d ' ...
         '(no zero byte ends it)'], k, n));
  end
  names{k} = char(b(at + 64 + (1:len))');
  at2 = at + 65 + len;
  need(model, 2, b, at2, 8, 'the 2-D point count of image %d of %d', k, n);
  m = whole(b, at2, 8);
  if m > (numel(b) - at2 - 8) / 24
    fail(model, 2, at2, 'truncated', sprintf(['image %d of %d has %.17g 2-D points, but the file has ' ...
         'room for %d'], k, n, m, floor((numel(b) - at2 - 8) / 24)));
  end
  head(k) = at;
  block(k) = at2 + 8;
  kp_count(k) = m;
  at = at2 + 8 + 24 * m;
end
finished(model, 2, b, at, 'images');
raw = reshape(b(range_mask(numel(b), block + 1, block + 24 * kp_count)), 24, []);
kp_img = colmap_repeat(1:n, kp_count);
kp_idx = colmap_within(kp_count);
model.imgs = struct('id', decode(b, head, 'uint32', 1), 'q', decode(b, head + 4, 'double', 4), ...
                    't', decode(b, head + 36, 'double', 3), ...
                    'camera', decode(b, head + 60, 'uint32', 1), 'at', head);
model.imgs.name = names;
model.kp = struct('xy', decode_raw(raw(1:16, :), 'double', 2), 'p3d', point_ids(raw(17:24, :)), ...
                  'img', kp_img, 'idx', kp_idx, 'at', block(kp_img) + 24 * kp_idx);
model.kp.xy = reshape(model.kp.xy, 2, []);

% points3D.bin: per point uint64 id, 3 doubles, 3 bytes of colour, a double,
% uint64 track length, then uint32 image and 2-D point index per element.
b = read_bytes(files{3});
n = counted(model, 3, b, 51, 'points');
head = zeros(1, n);
track = zeros(1, n);
at = 8;
% One pass over the records for where each starts, kept to plain
% arithmetic: there may be millions.
bytes = 256 .^ (0:7);
last = numel(b);
for k = 1:n
  if at + 51 > last
    need(model, 3, b, at, 51, 'point %d of %d', k, n);
  end
  m = bytes * double(b(at + 44:at + 51));
  if m > (last - at - 51) / 8
    fail(model, 3, at + 43, 'truncated', sprintf(['point %d of %d has a track of %.17g, but the ' ...
         'file has room for %d'], k, n, m, floor((last - at - 51) / 8)));
  end
  head(k) = at;
  track(k) = m;
  at = at + 51 + 8 * m;
end
finished(model, 3, b, at, 'points');
raw = reshape(b(range_mask(numel(b), head + 52, head + 51 + 8 * track)), 8, []);
rgb = b(head + (33:35)');
model.pts = struct('id', point_ids(reshape(b(head + (1:8)'), 8, [])), ...
                   'xyz', reshape(decode(b, head + 8, 'double', 3), 3, n), ...
                   'rgb', reshape(double(rgb), 3, n), 'err', decode(b, head + 35, 'double', 1), ...
                   'at', head);
t_pt = colmap_repeat(1:n, track);
model.trk = struct('image', decode_raw(raw(1:4, :), 'uint32', 1), ...
                   'idx', decode_raw(raw(5:8, :), 'uint32', 1), 'pt', t_pt, ...
                   'at', head(t_pt) + 51 + 8 * colmap_within(track));
end

function n = counted(model, k, b, least, what)
% The leading uint64 count of a file, refused when the file cannot hold
% that many records of at least LEAST bytes.
need(model, k, b, 0, 8, 'the count of %s', what);
n = whole(b, 0, 8);
if n > (numel(b) - 8) / least
  fail(model, k, 0, 'truncated', sprintf(['the file counts %.17g %s, but its %d bytes hold at most ' ...
       '%d'], n, what, numel(b), floor((numel(b) - 8) / least)));
end
end

function need(model, k, b, at, bytes, varargin)
% The file must hold BYTES more bytes at offset AT; VARARGIN (a format and
% its values) says what they are, formatted only for the error.
if at + bytes > numel(b)
  fail(model, k, at, 'truncated', ['the file ends here, within ' sprintf(varargin{:})]);
end
end

function finished(model, k, b, at, what)
if at ~= numel(b)
  fail(model, k, at, 'badFile', sprintf('%d bytes follow the last of its %s', numel(b) - at, what));
end
end

function v = whole(b, at, bytes)
% An unsigned little-endian integer of BYTES bytes at offset AT (from 0),
% exact below 2^53.
v = (256 .^ (0:bytes - 1)) * double(b(at + (1:bytes)));
end

function len = name_length(b, at)
% The length of the zero-ended name starting at offset AT, or [] when no
% zero byte follows; searched in growing windows, so a long file costs
% what its names take.
window = 256;
len = [];
while isempty(len)
  last = min(numel(b), at + window);
  len = find(b(at + 1:last) == 0, 1) - 1;
  if last == numel(b)
    break;
  end
  window = 4 * window;
end
end

function v = decode(b, at, type, n)
% N little-endian values of TYPE from each byte offset AT (from 0) of B,
% as doubles, one column per offset.
width = 4 + 4 * strcmp(type, 'double');
v = decode_raw(b(reshape(at, 1, []) + (1:width * n)'), type, n);
end

function v = decode_raw(raw, type, n)
% The same from the bytes themselves, each value's in a column of RAW (in
% file order), N values to a result column.
width = 4 + 4 * strcmp(type, 'double');
raw = reshape(raw, width, []);
[~, ~, endian] = computer();
if endian == 'B'
  raw = flipud(raw);
end
v = reshape(double(typecast(raw(:), type)), n, []);
end

function id = point_ids(raw)
% uint64 3-D point ids (8 x n bytes, little-endian) as doubles; all bits
% set, "no 3-D point", is -1.
id = (256 .^ (0:7)) * double(raw);
id(all(raw == 255, 1)) = -1;
end

%% ---- both formats

function [calib, cameras, points, obs, cam, pt, info] = assemble(model, d)
% The model, whichever file it came from, checked and turned into the list.
models = colmap_models();
C = model.cams;
I = model.imgs;
K = model.kp;
P = model.pts;
T = model.trk;

% Values: ids, sizes and colours whole and in range, every double finite.
whole_in(model, 1, C.at, C.id, 2^32 - 1, 'a CAMERA_ID');
whole_in(model, 1, C.at, [C.width; C.height], 2^53, 'a width or height');
params = [C.params{:}];
param_at = colmap_repeat(C.at, cellfun(@numel, C.params));
finite(model, 1, param_at, params, 'a camera parameter');
whole_in(model, 2, I.at, I.id, 2^32 - 1, 'an IMAGE_ID');
whole_in(model, 2, I.at, I.camera, 2^32 - 1, 'a CAMERA_ID');
finite(model, 2, I.at, [I.q; I.t], 'a quaternion or translation');
finite(model, 2, K.at, K.xy, 'a 2-D point');
whole_in(model, 2, K.at, K.p3d + (K.p3d == -1), 2^53, 'a POINT3D_ID (or -1)');
whole_in(model, 3, P.at, P.id, 2^53, 'a POINT3D_ID');
finite(model, 3, P.at, [P.xyz; P.err], 'a point or its error');
whole_in(model, 3, P.at, P.rgb, 255, 'a colour');
whole_in(model, 3, T.at, [T.image; T.idx], 2^32 - 1, 'an IMAGE_ID or POINT2D_IDX of a track');
q_norm = sqrt(sum(I.q .^ 2, 1));
bad = find(~(abs(q_norm - 1) <= 1e-6), 1);
if ~isempty(bad)
  fail(model, 2, I.at(bad), 'badQuaternion', sprintf(['image %d: the quaternion (%.17g, %.17g, ' ...
       '%.17g, %.17g) has length %.17g, not 1'], I.id(bad), I.q(:, bad), q_norm(bad)));
end

% Ids unique, references resolved.
unique_ids(model, 1, C.at, C.id, 'CAMERA_ID');
unique_ids(model, 2, I.at, I.id, 'IMAGE_ID');
unique_ids(model, 3, P.at, P.id, 'POINT3D_ID');
[known, group] = ismember(I.camera, C.id);
bad = find(~known, 1);
if ~isempty(bad)
  fail(model, 2, I.at(bad), 'missingCamera', sprintf('image %d has camera %d, which the cameras file lacks', ...
       I.id(bad), I.camera(bad)));
end
tracked = K.p3d ~= -1;
[known, owner] = ismember(K.p3d, P.id);
bad = find(tracked & ~known, 1);
if ~isempty(bad)
  fail(model, 2, K.at(bad), 'missingPoint', sprintf(['2-D point %d of image %d belongs to 3-D point %d, ' ...
       'which the points file lacks'], K.idx(bad), I.id(K.img(bad)), K.p3d(bad)));
end
[known, img] = ismember(T.image, I.id);
bad = find(~known, 1);
if ~isempty(bad)
  fail(model, 3, T.at(bad), 'missingImage', sprintf('point %d has image %d in its track, which the images file lacks', ...
       P.id(T.pt(bad)), T.image(bad)));
end
kp_count = accumarray(K.img(:), 1, [numel(I.id), 1])';
bad = find(T.idx >= kp_count(img), 1);
if ~isempty(bad)
  fail(model, 3, T.at(bad), 'missing2DPoint', sprintf(['point %d has 2-D point %d of image %d in its ' ...
       'track, but that image has %d 2-D points'], P.id(T.pt(bad)), T.idx(bad), T.image(bad), ...
       kp_count(img(bad))));
end
first = cumsum([0, kp_count(1:end - 1)]);
k = first(img) + T.idx + 1;
bad = find(owner(k) ~= T.pt, 1);
if ~isempty(bad)
  fail(model, 3, T.at(bad), 'inconsistentTrack', sprintf(['point %d has 2-D point %d of image %d in ' ...
       'its track, but that 2-D point belongs to %s'], P.id(T.pt(bad)), T.idx(bad), T.image(bad), ...
       belongs(K.p3d(k(bad)))));
end
[~, order] = sort(k);
again = order([false, diff(k(order)) == 0]);
if ~isempty(again)
  bad = min(again);
  fail(model, 3, T.at(bad), 'inconsistentTrack', sprintf(['point %d lists 2-D point %d of image %d ' ...
       'twice in its track'], P.id(T.pt(bad)), T.idx(bad), T.image(bad)));
end
listed = false(1, numel(K.p3d));
listed(k) = true;
bad = find(tracked & ~listed, 1);
if ~isempty(bad)
  fail(model, 2, K.at(bad), 'inconsistentTrack', sprintf(['2-D point %d of image %d belongs to 3-D ' ...
       'point %d, whose track does not list it'], K.idx(bad), I.id(K.img(bad)), K.p3d(bad)));
end

% The lens of every camera: fx, fy, cx, cy, k1, k2, p1, p2, k3.
G = numel(C.id);
lens = zeros(9, G);
for g = 1:G
  from = models(C.model(g)).from;
  lens(from > 0, g) = C.params{g}(from(from > 0));
end
used = unique(group);
if d == 7
  bad = used(find(lens(1, used) ~= lens(2, used), 1));
  if ~isempty(bad)
    fail(model, 1, C.at(bad), 'cannotHold', sprintf(['camera %d (%s) has fx = %.17g and fy = %.17g, ' ...
         'but D = 7 holds one focal length: read with D = 6 or 10'], C.id(bad), ...
         models(C.model(bad)).name, lens(1, bad), lens(2, bad)));
  end
end
m = max([0, models(C.model(used)).distortion]);
each = lens(:, group);
calib = each(1:4, :);
rows = each(1:max(d - 6, 0), :);
if d == 7
  rows = each(1, :);
end
cameras = [colmap_rotvec(I.q); I.t; rows];
points = P.xyz;
obs = K.xy(:, k);
cam = K.img(k);
pt = T.pt;
info = struct('distortion', each(5:4 + m, :), 'groups', group, 'camera_ids', C.id, ...
              'sizes', [C.width; C.height], 'image_ids', I.id, 'quaternions', I.q, ...
              'point_ids', P.id, 'colors', uint8(P.rgb), 'errors', P.err, 'point2d', T.idx, ...
              'untracked', K.xy(:, ~tracked), 'untracked_cam', K.img(~tracked), ...
              'untracked_index', K.idx(~tracked));
info.models = {models(C.model).name};
info.params = cellfun(@(p) reshape(p, 1, []), C.params, 'UniformOutput', false);
info.names = I.name;
end

function s = belongs(id)
if id == -1
  s = 'no 3-D point';
else
  s = sprintf('point %d', id);
end
end

function whole_in(model, k, at, v, most, what)
% Every column of V whole numbers from 0 to MOST.
bad = find(any(~(v >= 0 & v <= most & v == round(v)), 1), 1);
if ~isempty(bad)
  value = v(:, bad);
  value = value(find(~(value >= 0 & value <= most & value == round(value)), 1));
  fail(model, k, at(bad), 'badValue', sprintf('%s must be a whole number from 0 to %.17g, found %.17g', ...
       what, most, value));
end
end

function finite(model, k, at, v, what)
bad = find(any(~isfinite(v), 1), 1);
if ~isempty(bad)
  fail(model, k, at(bad), 'badValue', sprintf('%s is not finite', what));
end
end

function unique_ids(model, k, at, id, what)
[~, order] = sort(id);
again = order([false, diff(id(order)) == 0]);
if ~isempty(again)
  bad = min(again);
  fail(model, k, at(bad), 'duplicateId', sprintf('%s %d is there twice', what, id(bad)));
end
end

function fail(model, k, at, reason, what)
error(['read_colmap:' reason], 'read_colmap: %s, %s %d: %s', model.files{k}, model.unit, at, what);
end
