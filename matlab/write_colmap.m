function write_colmap(folder, calib, cameras, points, obs, cam, pt, info, varargin)
%WRITE_COLMAP  Write the observation list as a COLMAP sparse model (text or binary).
%   WRITE_COLMAP(FOLDER, CALIB, CAMERAS, POINTS, OBS, CAM, PT, INFO) writes
%   the problem, in the list form READ_COLMAP returns and BUNDLE_ADJUST
%   takes, to FOLDER (made when it is not there) as cameras.txt, images.txt
%   and points3D.txt. WRITE_COLMAP(..., 'Format', 'binary') writes
%   cameras.bin, images.bin and points3D.bin instead; 'Format', 'text' is
%   the default. Every number is written with 17 significant digits (text)
%   or as its 8 bytes (binary), so READ_COLMAP gives back the same doubles.
%     CALIB    4 x NCAMS   fx, fy, cx, cy per camera
%     CAMERAS  D x NCAMS   rotation vector, translation, D - 6 intrinsics
%                          (6 <= D <= 10, as for LM_LINEARIZE_OBS)
%     POINTS   3 x NPTS    world points
%     OBS      2 x NOBS    2-D points, pixels from the image's top-left corner
%     CAM, PT  NOBS each   camera and point of each observation (from 1)
%   Each camera of this toolbox is one COLMAP image. The intrinsics written
%   are those the camera model projects with: fx = fy = CAMERAS(7, i) and
%   (cx, cy) from CALIB at D = 7, CAMERAS(7:10, i) at D = 10, and CALIB(:, i)
%   at D = 6, 8, 9.
%
%   INFO (a struct, as READ_COLMAP returns it; struct() for none) says what
%   the list does not; every field may be left out:
%     groups       1 x NCAMS, the COLMAP camera (1..G) of each image; images
%                  of one camera must have the same intrinsics and distortion
%                  (error write_colmap:notShared). Default 1:NCAMS.
%     distortion   m x NCAMS or m x 1 (all cameras), k1, k2, p1, p2, k3 with
%                  m <= 5 (the missing ones zero). Default none.
%     models       1 x G cell of model names: SIMPLE_PINHOLE, PINHOLE,
%                  SIMPLE_RADIAL, RADIAL, OPENCV. A camera whose intrinsics or
%                  distortion its model cannot hold (two focal lengths for a
%                  SIMPLE_ model, p1 for RADIAL, k3 for any) is the error
%                  write_colmap:cannotHold. Default: the first model of that
%                  list that holds the camera exactly.
%     camera_ids   1 x G (default 1:G); image_ids 1 x NCAMS (default
%                  1:NCAMS); point_ids 1 x NPTS (default 1:NPTS): unique
%                  whole numbers, below 2^32 for cameras and images
%     sizes        2 x G width; height in pixels. Default: twice the
%                  principal point, rounded (the centre of the image).
%     params       1 x G cell: the parameters of a COLMAP camera no image
%                  uses (its images' intrinsics are written otherwise)
%     names        1 x NCAMS cell of image names (default 'image<IMAGE_ID>');
%                  no control characters, no blank at either end
%     quaternions  4 x NCAMS: where CAMERAS(1:3, i) is the rotation vector
%                  READ_COLMAP made of QUATERNIONS(:, i), that quaternion is
%                  written as it was read; elsewhere the quaternion of the
%                  rotation vector (qw >= 0)
%     colors       3 x NPTS, 0..255 (default 0); errors 1 x NPTS, each point's
%                  mean reprojection error (default -1: unknown)
%     point2d      1 x NOBS, the index (from 0) of each observation among
%                  its image's 2-D points (default: the list order)
%     untracked, untracked_cam, untracked_index
%                  2-D points with no 3-D point: 2 x NU, their images
%                  (1 x NU, from 1) and indices (1 x NU, from 0)
%   Other fields (such as format) are ignored. An image's 2-D points are
%   written in the order of their indices, renumbered from 0 where the list
%   leaves gaps (observations taken out); two at one index are an error. A
%   point's track lists its observations in list order. So
%     [calib, cameras, points, obs, cam, pt, info] = read_colmap(folder, d);
%     write_colmap(out, calib, cameras, points, obs, cam, pt, info, 'Format', f);
%   writes the same model again: the same numbers, ids, names, colours,
%   track and 2-D point order, in either format.
%
%   READ_COLMAP reads the binary files of a folder where both sets are
%   there, so writing text beside binary files (or the other way round)
%   warns (write_colmap:otherFormat).
%
%   A malformed argument is an error write_colmap:<reason> naming it
%   (badArgument, notFinite, badSize, badIndex, badInfo, badOptions,
%   unknownOption, badOption, badFolder); a file that cannot be written
%   completely (no such folder, a full disk) is write_colmap:cannotWrite;
%   the half-written file and the files of the model this call wrote before
%   it are removed, so that no mix of two models is left.
%
%   Example (the bundled problem as a COLMAP model, one RADIAL camera per
%   image, holding the file's k1, k2):
%     [calib, cameras, points, obs, cam, pt, k] = ...
%         read_bal(lmplugins_data('problem-49-7776-pre.txt.bz2'), 7, 'list');
%     folder = fullfile(tempdir(), 'ladybug-colmap');
%     write_colmap(folder, calib, cameras, points, obs, cam, pt, ...
%                  struct('distortion', k), 'Format', 'binary');
%     [calib2, cameras2, ~, ~, ~, ~, info] = read_colmap(folder, 7);
%     isequal(info.distortion, k)   % true; cameras2 is cameras to rounding
%
%   See also: READ_COLMAP, WRITE_BAL, WRITE_PLY, BUNDLE_ADJUST.

usage = ['write_colmap(FOLDER, CALIB, CAMERAS, POINTS, OBS, CAM, PT, INFO ' ...
         '[, ''Format'', ''text'' | ''binary''])'];
if nargin < 7
  error('write_colmap:badArgument', 'write_colmap: %d arguments given; the call is %s', nargin, usage);
end
if nargin < 8 || isempty(info)
  info = struct();
end
format = colmap_format('write_colmap', varargin, 'text');
[ncams, npts, nobs, d, calib, cameras, points, obs, cam, pt] = ...
    file_check_problem('write_colmap', calib, cameras, points, obs, cam, pt);
info = complete_info(info, calib, cameras, ncams, npts, nobs, d);
model = build(calib, cameras, points, obs, cam, pt, info, d);
folder = colmap_folder('write_colmap', folder, usage);
make_folder(folder, format);
if strcmp(format, 'binary')
  [contents, ext] = binary_files(model.cams, model.imgs, model.kp, model.pts, model.trk);
else
  [contents, ext] = text_files(model.cams, model.imgs, model.kp, model.pts, model.trk);
end
% The files of one call make one model: where one cannot be written, the
% ones written before it are taken away again, so that no mix of this
% model and an older one is left to be read.
paths = fullfile(folder, strcat({'cameras', 'images', 'points3D'}, ext));
for k = 1:3
  try
    write_file(paths{k}, contents{k});
  catch err
    for j = 1:k - 1
      delete(paths{j});
    end
    rethrow(err);
  end
end
end

%% ---- arguments

function info = complete_info(info, calib, cameras, ncams, npts, nobs, d)
% INFO with every field the writer needs, each checked, defaults filled in.
if ~(isstruct(info) && isscalar(info))
  error('write_colmap:badInfo', 'write_colmap: INFO must be a struct (struct() for none), got %s', ...
        file_describe(info));
end
info.groups = field(info, 'groups', 1:ncams, [1 ncams], 1, 2^32);
G = max([0, info.groups]);
if isfield(info, 'camera_ids')
  G = max(G, numel(info.camera_ids));
end
info.camera_ids = field(info, 'camera_ids', 1:G, [1 G], 0, 2^32 - 1);
info.image_ids = field(info, 'image_ids', 1:ncams, [1 ncams], 0, 2^32 - 1);
info.point_ids = field(info, 'point_ids', 1:npts, [1 npts], 0, 2^53);
distinct(info.camera_ids, 'camera_ids');
distinct(info.image_ids, 'image_ids');
distinct(info.point_ids, 'point_ids');
info.colors = field(info, 'colors', zeros(3, npts), [3 npts], 0, 255);
info.errors = field(info, 'errors', -ones(1, npts), [1 npts], -Inf, Inf);
% Without indices the list's order numbers each image's 2-D points.
info.point2d = field(info, 'point2d', 1:nobs, [1 nobs], 0, 2^53);
if isfield(info, 'untracked') && ~isempty(info.untracked)
  info.untracked = field(info, 'untracked', [], [2 NaN], -Inf, Inf);
  nu = size(info.untracked, 2);
  info.untracked_cam = field(info, 'untracked_cam', NaN, [1 nu], 1, ncams);
  info.untracked_index = field(info, 'untracked_index', NaN, [1 nu], 0, 2^53);
else
  info.untracked = zeros(2, 0);
  info.untracked_cam = zeros(1, 0);
  info.untracked_index = zeros(1, 0);
end
if isfield(info, 'distortion') && ~isempty(info.distortion)
  k = info.distortion;
  if ~(isnumeric(k) && isreal(k) && ismatrix(k) && size(k, 1) <= 5 && any(size(k, 2) == [1 ncams]) ...
       && all(isfinite(k(:))))
    bad(sprintf('distortion must be m x %d or m x 1 finite coefficients, m <= 5', ncams), k);
  end
  info.distortion = double(repmat(k, 1, ncams / size(k, 2)));
else
  info.distortion = zeros(0, ncams);
end
info.names = names(info, ncams);
info.models = text_cells(info, 'models', G);
info.params = cells(info, 'params', G);
if isfield(info, 'quaternions')
  info.quaternions = field(info, 'quaternions', [], [4 ncams], -Inf, Inf);
else
  info.quaternions = NaN(4, ncams);
end
% The intrinsics the model projects with; sizes default to twice the
% principal point of each camera's first image.
centre = calib(3:4, :);
if d == 10
  centre = cameras(9:10, :);
end
first = zeros(1, G);
[~, at] = unique(info.groups, 'first');
first(info.groups(at)) = at;
size_default = zeros(2, G);
size_default(:, first > 0) = round(2 * centre(:, first(first > 0)));
info.sizes = field(info, 'sizes', size_default, [2 G], 0, 2^53);
end

function v = field(info, name, default, shape, least, most)
% INFO.(NAME) checked: numeric, SHAPE (NaN: any count), finite, whole
% unless the range is unbounded, from LEAST to MOST; DEFAULT when absent.
if ~isfield(info, name) || isempty(info.(name))
  if any(isnan(default(:)))
    bad(sprintf('%s must be given with the field beside it', name), []);
  end
  v = default;
  return;
end
v = info.(name);
ok = (isnumeric(v) || islogical(v)) && isreal(v) && ismatrix(v) && size(v, 1) == shape(1) && ...
     (isnan(shape(2)) || size(v, 2) == shape(2) || (shape(1) == 1 && numel(v) == shape(2)));
if ok
  v = double(reshape(v, shape(1), []));
  whole = isinf(least) || all(v(:) == round(v(:)));
  ok = all(isfinite(v(:))) && whole && all(v(:) >= least) && all(v(:) <= most);
end
if ~ok
  if isnan(shape(2))
    what = sprintf('%d x n', shape(1));
  else
    what = sprintf('%d x %d', shape);
  end
  if isinf(least)
    range = 'finite numbers';
  else
    range = sprintf('whole numbers from %.17g to %.17g', least, most);
  end
  bad(sprintf('%s must be %s %s', name, what, range), info.(name));
end
end

function distinct(ids, name)
[s, order] = sort(ids);
k = find(diff(s) == 0, 1);
if ~isempty(k)
  bad(sprintf('%s must be unique, but %d is there twice (at %d and %d)', name, s(k), ...
              min(order(k:k + 1)), max(order(k:k + 1))), []);
end
end

function v = names(info, ncams)
if ~isfield(info, 'names') || isempty(info.names)
  v = arrayfun(@(id) sprintf('image%d', id), info.image_ids, 'UniformOutput', false);
  return;
end
v = info.names;
if ~(iscell(v) && numel(v) == ncams)
  bad(sprintf('names must be a cell of %d image names', ncams), v);
end
v = reshape(v, 1, []);
for i = 1:ncams
  s = v{i};
  if ~(ischar(s) && size(s, 1) == 1 && ~isempty(s) && all(s >= 32 & s <= 255) && s(1) ~= ' ' && ...
       s(end) ~= ' ')
    bad(sprintf(['names{%d} must be a non-empty name without control characters, without a ' ...
                 'blank at either end'], i), s);
  end
end
end

function v = text_cells(info, name, G)
% A cell of G model names; absent: empty cells, chosen later.
v = cells(info, name, G);
models = colmap_models();
known = {models.name};
for g = 1:G
  if ~isempty(v{g}) && ~(ischar(v{g}) && any(strcmp(v{g}, known)))
    bad(sprintf('%s{%d} must be one of %s', name, g, strjoin(known, ', ')), v{g});
  end
end
end

function v = cells(info, name, G)
if ~isfield(info, name) || isempty(info.(name))
  v = cell(1, G);
  return;
end
v = info.(name);
if ~(iscell(v) && numel(v) == G)
  bad(sprintf('%s must be a cell of %d elements (one per COLMAP camera)', name, G), v);
end
v = reshape(v, 1, []);
end

function bad(what, value)
if isempty(value)
  error('write_colmap:badInfo', 'write_colmap: INFO.%s', what);
end
error('write_colmap:badInfo', 'write_colmap: INFO.%s, got %s', what, file_describe(value));
end

%% ---- the model to write

function model = build(calib, cameras, points, obs, cam, pt, info, d)
models = colmap_models();
labels = {'fx', 'fy', 'cx', 'cy', 'k1', 'k2', 'p1', 'p2', 'k3'};
ncams = size(cameras, 2);
G = numel(info.camera_ids);

% The lens of every image, then one per COLMAP camera.
lens = zeros(9, ncams);
lens(1:4, :) = calib;
if d == 7
  lens(1:2, :) = [cameras(7, :); cameras(7, :)];
elseif d == 10
  lens(1:4, :) = cameras(7:10, :);
end
m = size(info.distortion, 1);
lens(4 + (1:m), :) = info.distortion;
model.cams = struct('id', info.camera_ids, 'width', info.sizes(1, :), 'height', info.sizes(2, :));
model.cams.model = zeros(1, G);
model.cams.params = cell(1, G);
for g = 1:G
  members = find(info.groups == g);
  name = info.models{g};
  if isempty(members)
    if isempty(name) || isempty(info.params{g})
      bad(sprintf(['params{%d} and models{%d} must give camera %d''s parameters, as no image ' ...
                   'has that camera'], g, g, info.camera_ids(g)), []);
    end
    kind = find(strcmp(name, {models.name}));
    p = info.params{g};
    if ~(isnumeric(p) && isreal(p) && numel(p) == models(kind).count && all(isfinite(p(:))))
      bad(sprintf('params{%d} must be the %d parameters of a %s camera', g, models(kind).count, ...
                  name), p);
    end
    from = models(kind).from;
    L = zeros(9, 1);
    L(from > 0) = double(p(from(from > 0)));
  else
    L = lens(:, members(1));
    other = find(any(lens(:, members) ~= L, 1), 1);
    if ~isempty(other)
      i = find(lens(:, members(other)) ~= L, 1);
      error('write_colmap:notShared', ...
            ['write_colmap: cameras %d and %d share COLMAP camera %d (INFO.groups), but their %s ' ...
             'differ: %.17g and %.17g'], members(1), members(other), info.camera_ids(g), labels{i}, ...
            L(i), lens(i, members(other)));
    end
  end
  if isempty(name)
    kind = find(arrayfun(@(mm) isequal(rebuild(mm, L), L), models), 1);
    if isempty(kind)
      i = find(rebuild(models(end), L) ~= L, 1);
      error('write_colmap:cannotHold', ['write_colmap: COLMAP camera %d has %s = %.17g, which none ' ...
            'of the models %s holds'], info.camera_ids(g), labels{i}, L(i), strjoin({models.name}, ', '));
    end
  else
    kind = find(strcmp(name, {models.name}));
    i = find(rebuild(models(kind), L) ~= L, 1);
    if ~isempty(i)
      error('write_colmap:cannotHold', ['write_colmap: COLMAP camera %d is a %s camera, which ' ...
            'cannot hold its %s = %.17g (%s)'], info.camera_ids(g), name, labels{i}, L(i), ...
            cannot_hold(models(kind), i));
    end
  end
  model.cams.model(g) = kind;
  model.cams.params{g} = L(models(kind).to)';
end

% Poses: the quaternion read where the rotation vector is still the one
% made of it.
w = cameras(1:3, :);
q = quaternion(w);
same = all(colmap_rotvec(info.quaternions) == w, 1);
q(:, same) = info.quaternions(:, same);
model.imgs = struct('id', info.image_ids, 'q', q, 't', cameras(4:6, :), ...
                    'camera', info.camera_ids(info.groups));
model.imgs.name = info.names;

% 2-D points: the observations and the untracked ones, by image and index;
% gaps close up.
kp_img = [cam, info.untracked_cam];
kp_idx = [info.point2d, info.untracked_index];
[sorted, order] = sortrows([kp_img; kp_idx]');
twice = find(all(diff(sorted, 1, 1) == 0, 2), 1);
if ~isempty(twice)
  bad(sprintf('point2d and untracked_index give camera %d two 2-D points at index %d', ...
              sorted(twice, 1), sorted(twice, 2)), []);
end
kp_count = accumarray(kp_img(:), 1, [ncams, 1])';
renumbered = zeros(1, numel(kp_img));
renumbered(order) = colmap_within(kp_count);
xy = [obs, info.untracked];
p3d = [info.point_ids(pt), -ones(1, numel(info.untracked_cam))];
model.kp = struct('xy', xy(:, order), 'p3d', p3d(order), 'count', kp_count);

% 3-D points, each track in list order.
[~, by_point] = sort(pt);
model.pts = struct('id', info.point_ids, 'xyz', points, 'rgb', info.colors, 'err', info.errors, ...
                   'length', accumarray(pt(:), 1, [size(points, 2), 1])');
model.trk = [info.image_ids(cam(by_point)); renumbered(by_point)];
end

function L = rebuild(m, L)
% The lens values model M writes of L, as they would be read back.
p = L(m.to);
L = zeros(9, 1);
L(m.from > 0) = p(m.from(m.from > 0));
end

function why = cannot_hold(m, i)
if m.from(i) > 0
  why = 'it has one focal length';
else
  why = 'it has no such coefficient';
end
end

function q = quaternion(w)
% The unit quaternion (qw, qx, qy, qz), qw >= 0, of each rotation vector.
t = sqrt(sum(w .^ 2, 1));
s = sin(t / 2) ./ t;
s(t == 0) = 0.5;
q = [cos(t / 2); w .* s];
flip = q(1, :) < 0;
q(:, flip) = -q(:, flip);
end

%% ---- files

function make_folder(folder, format)
kind = exist(folder, 'file');
if kind ~= 7
  if kind ~= 0
    error('write_colmap:cannotWrite', 'write_colmap: %s is a file, not a folder', folder);
  end
  [ok, reason] = mkdir(folder);
  if ~ok
    error('write_colmap:cannotWrite', 'write_colmap: cannot make the folder %s: %s', folder, reason);
  end
end
other = '.bin';
if strcmp(format, 'binary')
  other = '.txt';
end
there = cellfun(@(n) exist(fullfile(folder, [n other]), 'file') == 2, {'cameras', 'images', 'points3D'});
if any(there)
  warning('write_colmap:otherFormat', ['write_colmap: %s also holds %s files; read_colmap reads the ' ...
          'binary ones where both are complete (its ''Format'' option chooses)'], folder, other);
end
end

function write_file(path, bytes)
% Every byte into PATH, or write_colmap:cannotWrite. The size is checked
% after closing: a full device can swallow a short write unreported.
n = numel(bytes);
file_write('write_colmap', path, @(fid) wrote(fwrite(fid, bytes, 'uint8'), n, path));
info = dir(path);
if ~file_is_regular(path) || numel(info) ~= 1 || info.bytes ~= n
  if file_is_regular(path)
    delete(path);
  end
  error('write_colmap:cannotWrite', 'write_colmap: could not write %s: its %d bytes did not all reach it', ...
        path, n);
end
end

function wrote(count, n, path)
if count ~= n
  error('write_colmap:cannotWrite', 'write_colmap: could not write %s: %d of its %d bytes written', ...
        path, count, n);
end
end

function [contents, ext] = text_files(C, I, K, P, trk)
% The three text files, as bytes.
models = colmap_models();
ext = '.txt';
lines = cell(1, numel(C.id));
for g = 1:numel(C.id)
  lines{g} = [sprintf('%.17g %s %.17g %.17g', C.id(g), models(C.model(g)).name, C.width(g), ...
                      C.height(g)), sprintf(' %.17g', C.params{g}), char(10)];
end
cameras = [sprintf(['# Cameras, one per line: CAMERA_ID MODEL WIDTH HEIGHT PARAMS...\n' ...
                    '# %d cameras\n'], numel(C.id)), lines{:}];

ncams = numel(I.id);
head = '';
if ncams > 0
  args = [num2cell([I.id; I.q; I.t; I.camera]); I.name];
  head = sprintf([repmat('%.17g ', 1, 9) '%s\n'], args{:});
end
tail = number_lines([K.xy; K.p3d], 3 * K.count);
both = [split_lines(head, ncams); split_lines(tail, ncams)];
images = [sprintf(['# Images, two lines each: IMAGE_ID QW QX QY QZ TX TY TZ CAMERA_ID NAME,\n' ...
                   '# then its 2-D points as X Y POINT3D_ID (-1: no 3-D point)\n' ...
                   '# %d images, %d 2-D points, %d of them with a 3-D point\n'], ncams, ...
                  numel(K.p3d), nnz(K.p3d ~= -1)), both{:}];

npts = numel(P.id);
values = zeros(8 * npts + 2 * size(trk, 2), 1);
starts = cumsum([0, 8 + 2 * P.length]);
starts = starts(1:npts);
values(starts + (1:8)') = [P.id; P.xyz; double(P.rgb); P.err];
in_track = true(size(values));
in_track(starts + (1:8)') = false;
values(in_track) = trk;
points = [sprintf(['# 3-D points, one per line: POINT3D_ID X Y Z R G B ERROR, then its track as\n' ...
                   '# IMAGE_ID POINT2D_IDX pairs\n# %d points, %d observations\n'], npts, ...
                  size(trk, 2)), number_lines(values, 8 + 2 * P.length)];
contents = {uint8(cameras), uint8(images), uint8(points)};
end

function text = number_lines(values, counts)
% Lines of COUNTS(k) numbers each (17 significant digits, single spaces),
% an empty line where COUNTS(k) is 0.
text = sprintf('%.17g ', values);
if isempty(values)
  text = '';
end
space = find(text == ' ');
ends = cumsum(counts);
full = counts > 0;
text(space(ends(full))) = char(10);
lines = repmat({char(10)}, 1, numel(counts));
lines(full) = split_lines(text, nnz(full));
text = [char(zeros(1, 0)), lines{:}];
end

function lines = split_lines(text, n)
% The N lines of TEXT (each ending in a line break) as a 1 x N cell.
lines = cell(1, 0);
if n > 0
  ends = find(text == char(10));
  lines = mat2cell(text, 1, diff([0, ends(1:n)]));
end
end

function [contents, ext] = binary_files(C, I, K, P, trk)
% The three binary files, as bytes.
models = colmap_models();
ext = '.bin';
parts = cell(1, numel(C.id));
for g = 1:numel(C.id)
  parts{g} = [bytes(C.id(g), 'uint32'); bytes(models(C.model(g)).id, 'int32'); ...
              bytes([C.width(g); C.height(g)], 'uint64', 2); bytes(C.params{g}(:), 'double', numel(C.params{g}))];
end
cameras = [bytes(numel(C.id), 'uint64'); vertcat(parts{:})];

ncams = numel(I.id);
head = [bytes(I.id, 'uint32'); bytes(I.q, 'double', 4); bytes(I.t, 'double', 3); ...
        bytes(I.camera, 'uint32')];
names = cellfun(@(s) [uint8(s(:)); 0], I.name, 'UniformOutput', false);
kp = [bytes(K.xy, 'double', 2); bytes(K.p3d, 'uint64')];
parts = [mat2cell(head, 64, ones(1, ncams)); reshape(names, 1, []); ...
         mat2cell(bytes(K.count, 'uint64'), 8, ones(1, ncams)); mat2cell(kp, 24, K.count)];
parts = cellfun(@(p) p(:), parts, 'UniformOutput', false);
images = [bytes(ncams, 'uint64'); vertcat(parts{:})];

npts = numel(P.id);
head = [bytes(P.id, 'uint64'); bytes(P.xyz, 'double', 3); uint8(P.rgb); bytes(P.err, 'double'); ...
        bytes(P.length, 'uint64')];
parts = [mat2cell(head, 51, ones(1, npts)); mat2cell(bytes(trk, 'uint32', 2), 8, P.length)];
parts = cellfun(@(p) p(:), parts, 'UniformOutput', false);
points = [bytes(npts, 'uint64'); vertcat(parts{:})];
contents = {cameras, images, points};
end

function b = bytes(values, type, n)
% Little-endian bytes of VALUES as TYPE, N values to a column (default 1);
% -1 as a uint64 is all bits set (COLMAP's "none").
if nargin < 3
  n = 1;
end
if strcmp(type, 'uint64')
  v = uint64(max(values, 0));
  v(values == -1) = intmax('uint64');
else
  v = cast(values, type);
end
width = struct('double', 8, 'uint32', 4, 'int32', 4, 'uint64', 8);
b = reshape(typecast(reshape(v, 1, []), 'uint8'), width.(type), []);
[~, ~, endian] = computer();
if endian == 'B'
  b = flipud(b);
end
b = reshape(b, width.(type) * n, []);
end
