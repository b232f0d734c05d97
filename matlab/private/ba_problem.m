function [problem, cameras, points] = ba_problem(calib, cameras, points, data, opts)
%BA_PROBLEM  bundle_adjust's problem, checked and set up once for the run:
%   the list in one fixed order, what is held, what is solved for, the side
%   to eliminate, the options of the plug-ins, and the scene moved into the
%   frame it is solved in (BA_GAUGE).

[ncams, npts, d] = check_model(calib, cameras, points);
if numel(data) == 2
  [obs, cam, pt] = grid_to_list(data{:}, ncams, npts);
else
  [obs, cam, pt] = check_list(data{:}, ncams, npts);
end
nobs = numel(cam);
if nobs == 0
  error('bundle_adjust:noObservations', 'bundle_adjust: there is no observation');
end
[lens, cameras] = ba_lens(opts, cameras, d);
% The camera blocks: the D parameters, then the estimated coefficients.
p = d + lens.count;
held = held_unknowns(opts, ncams, npts, d, p, lens);

% One order for every list: by camera, then point, repeated pairs as
% listed. The cost's sum then runs in the same order whatever order the
% caller's list came in, and so does every other step. ORDER maps back to
% the caller's list for the errors per observation.
key = pt + npts * (cam - 1);
order = [];
if ~issorted(key)
  [~, order] = sort(key);
  obs = obs(:, order);
  cam = cam(order);
  pt = pt(order);
end
clear key;

behind = nnz(ba_behind(cameras, points, pt, cam));
if behind > nobs / 2
  % Most of them: a camera convention of another tool, not a few bad points.
  warning('bundle_adjust:behindCamera', ...
          ['bundle_adjust: %d of %d observations have their point behind the camera ' ...
           'or on its principal plane: most likely the cameras follow another convention, ' ...
           'such as a BAL file''s (cameras looking down -z, 9 values each); read such files ' ...
           'with read_bal, which turns them into this model'], behind, nobs);
elseif behind > 0
  warning('bundle_adjust:behindCamera', ...
          ['bundle_adjust: %d of %d observations have their point behind the camera ' ...
           'or on its principal plane'], behind, nobs);
end

% What is solved for: with every point held only the cameras move, each by
% its own D x D system; with every camera held, each point by its 3 x 3
% one; otherwise the reduced system of one side.
if all(held.points) && all(held.cameras)
  mode = 'none';
elseif all(held.points) && ~lens.shared
  mode = 'motion';
elseif all(held.cameras)
  mode = 'structure';
else
  mode = 'joint';
end
% The held values as given: they are put back exactly on return, past the
% rounding of the gauge's turn and back.
given = struct('cameras', cameras(:, held.cameras), 'poses', cameras(1:6, held.poses), ...
               'intrinsics', cameras(held.rows(1:d), :), 'points', points(:, held.points));
gauge = struct('centre', zeros(3, 1), 'scale', 1, 'Q', eye(3));
if ~strcmp(mode, 'none')
  turn = strcmp(opts.Derivatives, 'forward') && any(strcmp(mode, {'joint', 'motion'}));
  [gauge, cameras, points] = ba_gauge(cameras, points, ~held.cameras, turn);
end

side = opts.Eliminate;
if ~strcmp(mode, 'joint')
  side = 'none';
elseif strcmp(side, 'auto')
  side = ba_side(cam, pt, ncams, npts, p);
end

% The options of the list plug-ins, one struct for every call; the
% linearisation adds the loss's weights to its copy, and the loop keeps its
% distortion at the present estimate.
popts = struct('derivatives', opts.Derivatives);
if ~isempty(opts.Threads)
  popts.threads = opts.Threads;
end
if lens.m > 0
  popts.distortion = lens.coefficients;
  popts.estimate_distortion = lens.estimated;
end
if lens.shared
  popts.groups = lens.groups;
end
% The joint adjustment runs on the fused calls (LM_REDUCE, LM_STEP), which
% take the loss and the holds as options and pass nothing per observation
% through the host. They hold the cameras as given: with shared groups a
% held camera whose group moves keeps its pose alone, as above.
fopts = popts;
if strcmp(mode, 'joint')
  fopts.loss = opts.Loss;
  fopts.loss_scale = opts.LossScale;
  fopts.fixed_cameras = held.cameras | held.poses;
  fopts.fixed_points = held.points;
  fopts.fixed_intrinsics = opts.FixedIntrinsics;
end

blas_threads = ba_blas();
problem = struct('calib', calib, 'obs', obs, 'cam', cam, 'pt', pt, 'order', order, ...
                 'ncams', ncams, 'npts', npts, 'd', d, 'p', p, 'nobs', nobs, 'held', held, ...
                 'given', given, 'lens', lens, ...
                 'mode', mode, 'side', side, 'fopts', fopts, 'ordering', [], ...
                 'gauge', gauge, 'popts', popts, 'threads', ba_threads(opts.Threads), ...
                 'blas_threads', blas_threads, 'loss', opts.Loss, 'loss_scale', opts.LossScale, ...
                 'scale_given', any(strcmp(opts.given, 'LossScale')), ...
                 'behind', behind);
end

% ---------------------------------------------------------------------------

function [ncams, npts, d] = check_model(calib, cameras, points)
args = {calib, cameras, points};
argnames = {'CALIB', 'CAMERAS', 'POINTS'};
for k = 1:3
  check_real_double(args{k}, argnames{k});
end
d = size(cameras, 1);
ncams = size(cameras, 2);
npts = size(points, 2);
if ndims(cameras) > 2 || d < 6 || d > 10
  error('bundle_adjust:badCameras', ...
        'bundle_adjust: CAMERAS must be D x NCAMS with 6 <= D <= 10, got %s', ba_size_text(cameras));
end
if ndims(points) > 2 || size(points, 1) ~= 3
  error('bundle_adjust:badPoints', 'bundle_adjust: POINTS must be 3 x NPTS, got %s', ...
        ba_size_text(points));
end
if ndims(calib) > 2 || size(calib, 1) ~= 4 || size(calib, 2) ~= ncams
  error('bundle_adjust:badCalib', 'bundle_adjust: CALIB must be 4 x %d (one column per camera), got %s', ...
        ncams, ba_size_text(calib));
end
for k = 1:3
  [row, column] = find(~isfinite(args{k}), 1);
  if ~isempty(row)
    error('bundle_adjust:notFinite', ...
          'bundle_adjust: %s must be finite; column %d (the first such) holds %g in row %d', ...
          argnames{k}, column, args{k}(row, column), row);
  end
end
end

function check_real_double(a, name)
if ~(isa(a, 'double') && isreal(a) && ~issparse(a))
  error('bundle_adjust:notRealDouble', ...
        'bundle_adjust: %s must be a real full double array, got %s', name, file_describe(a));
end
end

function v = check_indices_class(v, name)
% Indices may come as doubles or any integer class (as other tools write
% them); they are taken as doubles.
if isinteger(v) && isreal(v)
  v = double(v);
else
  check_real_double(v, name);
end
end

function [obs, cam, pt] = grid_to_list(measured, visible, ncams, npts)
check_real_double(measured, 'MEASURED');
% Anything non-zero counts as observed, so a logical mask is as good.
if ~(islogical(visible) && ~issparse(visible))
  check_real_double(visible, 'VISIBLE');
end
if size(measured, 1) ~= 2 || numel(measured) ~= 2 * npts * ncams
  error('bundle_adjust:badMeasured', ...
        'bundle_adjust: MEASURED must be 2 x %d x %d (NPTS x NCAMS), got %s', npts, ncams, ...
        ba_size_text(measured));
end
if numel(visible) ~= npts * ncams || size(visible, 1) ~= npts
  error('bundle_adjust:badVisible', 'bundle_adjust: VISIBLE must be %d x %d (NPTS x NCAMS), got %s', ...
        npts, ncams, ba_size_text(visible));
end
% The observed pairs by camera, then point: the order the list form runs in.
pair = find(reshape(visible, [], 1) ~= 0);
[pt, cam] = ind2sub([npts, ncams], pair);
obs = reshape(measured, 2, []);
obs = obs(:, pair);
end

function [obs, cam, pt] = check_list(obs, cam, pt, ncams, npts)
check_real_double(obs, 'OBS');
cam = check_indices_class(cam, 'CAM');
pt = check_indices_class(pt, 'PT');
if ndims(obs) > 2 || size(obs, 1) ~= 2
  error('bundle_adjust:badObs', ['bundle_adjust: OBS must be 2 x NOBS (six arguments before ' ...
                                 'the options: the list form), got %s'], ba_size_text(obs));
end
nobs = size(obs, 2);
check_indices(cam, 'CAM', nobs, ncams, 'cameras');
check_indices(pt, 'PT', nobs, npts, 'points');
cam = reshape(cam, [], 1);
pt = reshape(pt, [], 1);
end

function check_indices(v, name, nobs, count, what)
if numel(v) ~= nobs || (nobs > 0 && ~isvector(v))
  error('bundle_adjust:lengthMismatch', ...
        'bundle_adjust: %s must be a vector of %d indices (one per column of OBS), got %s', ...
        name, nobs, ba_size_text(v));
end
bad = find(~(v >= 1 & v <= count & v == round(v)), 1);
if ~isempty(bad)
  error('bundle_adjust:badIndex', ...
        'bundle_adjust: %s(%d) must be a whole number from 1 to %d (the %s), got %.17g', ...
        name, bad, count, what, v(bad));
end
end

function held = held_unknowns(opts, ncams, npts, d, p, lens)
% The unknowns the options hold: a mask of cameras, of points, and of the
% rows of the P-row camera blocks held in every camera (the intrinsics; the
% coefficients are then not estimated at all). A held camera whose
% intrinsics group also has cameras that move keeps its pose only (POSES):
% the group's intrinsics still move with them, its observations still count
% for them; a group all of whose cameras are held is held whole.
held = struct();
fixed = index_mask(opts.FixedCameras, ncams, 'FixedCameras', 'cameras');
held.points = index_mask(opts.FixedPoints, npts, 'FixedPoints', 'points');
held.rows = false(1, p);
if opts.FixedIntrinsics
  held.rows(7:d) = true;
end
whole = fixed;
if lens.shared
  moving = accumarray(lens.groups(:), double(~fixed(:)), [lens.ngroups 1]) > 0;
  whole = fixed & ~reshape(moving(lens.groups), 1, []);
end
held.cameras = whole;
held.poses = fixed & ~whole;
end

function mask = index_mask(value, count, name, what)
if islogical(value)
  if numel(value) ~= count
    error('bundle_adjust:badOption', ...
          'bundle_adjust: option %s as a logical mask must have %d elements (one per %s), got %s', ...
          name, count, what(1:end - 1), ba_size_text(value));
  end
  mask = reshape(value, 1, []);
  return;
end
bad = find(~(value >= 1 & value <= count & value == round(value)), 1);
if ~isempty(bad)
  hint = '';
  if numel(value) == count && all(value == 0 | value == 1)
    hint = sprintf('; to hold by a mask of 0 and 1, give it as logical(%s)', name);
  end
  error('bundle_adjust:badOption', ...
        'bundle_adjust: option %s: element %d of %s is %.17g; %s are 1 to %d%s', ...
        name, bad, name, value(bad), what, count, hint);
end
mask = false(1, count);
mask(value) = true;
end
