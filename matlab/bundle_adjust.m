function [cameras, points, info] = bundle_adjust(calib, cameras, points, varargin)
%BUNDLE_ADJUST  Refine cameras and points by sparse Levenberg-Marquardt.
%   [CAMERAS, POINTS, INFO] = BUNDLE_ADJUST(CALIB, CAMERAS, POINTS, OBS, CAM, PT)
%   minimises the cost 1/2 * sum of squared reprojection errors over a list
%   of observations by moving every camera parameter and every point:
%     CALIB     4 x NCAMS        fx, fy, cx, cy per camera
%     CAMERAS   D x NCAMS        rotation vector, translation, D - 6 intrinsics
%                                (6 <= D <= 10; D = 7: one focal length)
%     POINTS    3 x NPTS         world points
%     OBS       2 x NOBS         measured image points, one per observation
%     CAM, PT   NOBS elements    camera and point of each observation (from
%                                1; row or column vectors)
%   The list may come in any order: it is first put in one order (by camera,
%   then point, repeated pairs as listed), so the result does not depend on
%   it. A pair listed twice is two observations. Time and memory grow with the
%   observations and the stored entries of the reduced system, never with
%   NPTS x NCAMS: this is the form for large problems (READ_BAL(FILE, D,
%   'list') reads one).
%
%   [CAMERAS, POINTS, INFO] = BUNDLE_ADJUST(CALIB, CAMERAS, POINTS, MEASURED,
%   VISIBLE) takes the grid of LM_LINEARIZE instead:
%     MEASURED  2 x NPTS x NCAMS measured image points
%     VISIBLE   NPTS x NCAMS     0 = not observed, anything else = observed
%   It is turned into the list of the observed pairs once, and then runs
%   exactly as the list form does: the same results, bit for bit.
%
%   The two forms are told apart by the arguments before the options (the
%   first argument that is text starts the options): five of them are the
%   grid form, six the list form. With more than six, an option name is
%   missing: an error either way.
%
%   [...] = BUNDLE_ADJUST(..., NAME, VALUE, ...) with the options
%     'MaxIterations'      iteration cap, rejected steps included (50)
%                            bundle_adjust(..., 'MaxIterations', 100)
%     'FunctionTolerance'  stop when an accepted step lowers the cost by less
%                          than this fraction of it (1e-6)
%                            bundle_adjust(..., 'FunctionTolerance', 1e-8)
%     'StepTolerance'      stop when |step| <= tol * (|parameters| + tol) (1e-8)
%                            bundle_adjust(..., 'StepTolerance', 1e-10)
%     'InitialDamping'     initial damping lambda, above 0 (1e-4)
%                            bundle_adjust(..., 'InitialDamping', 1e-3)
%     'Verbose'            print one line per iteration (false)
%                            bundle_adjust(..., 'Verbose', true)
%     'Derivatives'        'exact' (default): the analytic Jacobian of the
%                          projection, one projection per observation;
%                          'forward': forward differences with the absolute
%                          step 1e-10, as LM_LINEARIZE takes them
%                            bundle_adjust(..., 'Derivatives', 'forward')
%     'Eliminate'          which unknowns the reduced system eliminates:
%                          'points' (a system of D*NCAMS camera unknowns),
%                          'cameras' (3*NPTS point unknowns), or 'auto'
%                          (default: the side whose system is predicted
%                          cheaper, see below)
%                            bundle_adjust(..., 'Eliminate', 'cameras')
%     'Threads'            worker threads of the list plug-ins, 1 to 256
%                          (default: every processor this process may run
%                          on). The results are the same, to the last bit,
%                          for every count.
%                            bundle_adjust(..., 'Threads', 4)
%   The BLAS threads of the host (the Cholesky factorisation) are not set
%   here: set OPENBLAS_NUM_THREADS (or your BLAS's own variable) before the
%   host starts; with several BLAS threads a run need not repeat to the bit.
%
%   Each iteration calls LM_LINEARIZE_OBS (after an accepted step), damps the
%   blocks by their diagonals (U + lambda*diag(U), V + lambda*diag(V), each
%   diagonal kept within [1e-6, 1e32] so that a parameter no observation
%   moves still gets a positive pivot), forms the reduced system with
%   LM_SCHUR, solves it by a Cholesky factorisation (more damping when a
%   block or the system is not positive definite), and calls LM_UPDATE_OBS
%   for the other side's steps and the new projections. A step is kept when
%   it lowers the cost; the damping follows the ratio of the actual to the
%   predicted decrease.
%
%   'Eliminate' 'auto' predicts, from counts taken once from the list, the
%   work of each side and takes the smaller. Eliminating the points leaves
%   N = D*NCAMS unknowns and needs one D x 3 by 3 x D product for every pair
%   of observations of the same point: P = sum over points of nobs(point)^2
%   of them; eliminating the cameras leaves N = 3*NPTS unknowns and needs
%   P = sum over cameras of nobs(camera)^2 products of 3 x D by D x 3. The
%   system then stores E = min(N^2, (block size)^2 * P) entries, and
%     work = 5/3 * P * (flops of one product) + 500 * E + min(N^3/3, E^2/N)
%   in units of one operation of the factorisation: the constants are the
%   measured times of forming (per product operation, per stored entry) and
%   of factorising (dense or banded), one thread. Eliminating the points wins
%   when each point is seen by a few cameras (video, a walk through a scene);
%   eliminating the cameras wins when few points are each seen by most of
%   many cameras (a shot tracked over hundreds of frames).
%
%   The reduced system is factorised as a sparse matrix with a fill-reducing
%   ordering (CHOL(S, 'vector')), or as a full matrix (CHOL(FULL(S))) when
%   it has at most 300 unknowns or at least half of its entries stored: then
%   that is faster (about twice, measured, for a full system of thousands of
%   unknowns), while a sparse one of a few percent is up to 40 times faster
%   with the ordering.
%
%   Rotations: below an angle of 1e-6 the camera model takes the identity.
%   The exact derivatives are those of the smooth rotation there, so a camera
%   at or near the identity still turns. The forward differences see the
%   model's identity and give such a camera no rotation derivative: with
%   'Derivatives' 'forward', when a camera is near that, the whole scene is
%   first turned by a fixed rotation Q (each camera's rotation becomes R*Q,
%   each point Q'*X: no projection changes) chosen to keep every camera well
%   away from it; the result is turned back.
%
%   INFO has the history, one entry per iteration (entry 1 = the start):
%   iteration, cost, rms (pixels, per observation), damping, accepted,
%   seconds (since the start); and iterations, initial_cost, final_cost,
%   initial_rms, final_rms, observations, behind (observations whose point
%   lies behind its camera or on its principal plane at the start), gauge (Q;
%   the identity unless 'forward' turned the scene), stop_reason,
%   derivatives ('exact' or 'forward'), eliminate ('points' or 'cameras':
%   the side used), factorisation ('sparse' or 'full'; 'none' when no system
%   was factorised), threads (the count
%   asked for, or Octave's NPROC when all), and phase_seconds, the seconds
%   of the run spent in each phase, summed over the iterations:
%     linearize  LM_LINEARIZE_OBS and the cost
%     reduce     the damping and LM_SCHUR
%     solve      factorising the reduced system and solving it
%     update     LM_UPDATE_OBS and the new cost
%
%   Example:
%     [calib, cameras, points, obs, cam, pt] = ...
%         read_bal('data/problem-49-7776-pre.txt.bz2', 7, 'list');
%     [cameras, points, info] = bundle_adjust(calib, cameras, points, ...
%         obs, cam, pt, 'Verbose', true);
%     info.final_cost   % about 14923
%     info.eliminate    % 'points'
%   and the same problem as a grid:
%     [calib, cameras, points, measured, visible] = ...
%         read_bal('data/problem-49-7776-pre.txt.bz2');
%     [cameras, points, info] = bundle_adjust(calib, cameras, points, ...
%         measured, visible, 'Derivatives', 'forward');
%
%   See also: LM_LINEARIZE_OBS, LM_SCHUR, LM_UPDATE_OBS, READ_BAL, RODRIGUES.

start = tic;
[data, args] = split_arguments(varargin);
opts = parse_options(args);
[ncams, npts, d] = check_model(calib, cameras, points);
if numel(data) == 2
  [obs, cam, pt] = grid_to_list(data{:}, ncams, npts);
else
  [obs, cam, pt] = check_list(data{:}, ncams, npts);
end
clear data;
nobs = numel(cam);
if nobs == 0
  error('bundle_adjust:noObservations', 'bundle_adjust: there is no observation');
end

% One order for every list: by camera, then point, repeated pairs as
% listed. The cost's sum then runs in the same order whatever order the
% caller's list came in, and so does every other step.
key = pt + npts * (cam - 1);
if ~issorted(key)
  [~, order] = sort(key);
  obs = obs(:, order);
  cam = cam(order);
  pt = pt(order);
end
clear key order;

behind = count_behind(cameras, points, pt, cam);
if behind > 0
  warning('bundle_adjust:behindCamera', ...
          ['bundle_adjust: %d of %d observations have their point behind the camera ' ...
           'or on its principal plane'], behind, nobs);
end

exact = strcmp(opts.Derivatives, 'exact');
Q = eye(3);
if ~exact
  [Q, cameras, points] = apply_gauge(cameras, points);
end

side = opts.Eliminate;
if strcmp(side, 'auto')
  side = cheaper_side(cam, pt, ncams, npts, d);
end
eliminate_points = strcmp(side, 'points');

% The options of the list plug-ins, one struct for every call.
popts = struct('derivatives', opts.Derivatives);
threads = nproc();
if ~isempty(opts.Threads)
  popts.threads = opts.Threads;
  threads = opts.Threads;
end

Udiag = (1:d) + d * (0:d - 1);
Vdiag = [1 5 9];
phase = struct('linearize', 0, 'reduce', 0, 'solve', 0, 'update', 0);
factorisation = '';

lambda = opts.InitialDamping;
nu = 2;
clock = tic;
[e, U, V, W, eA, eB] = lm_linearize_obs(calib, cameras, points, obs, cam, pt, popts);
cost = half_squares(e);
check_cost(cost, e, pt, cam, 0);
clear e;
phase.linearize = phase.linearize + toc(clock);

history = struct('iteration', 0, 'cost', cost, 'rms', rms_of(cost, nobs), ...
                 'damping', NaN, 'accepted', true, 'seconds', toc(start));
if opts.Verbose
  fprintf('%5s %15s %12s %10s %9s %9s\n', 'iter', 'cost', 'rms (px)', 'damping', 'step', 'time (s)');
  print_line(history(1));
end

stop_reason = 'maximum iterations';
scale = sqrt(sum(cameras(:) .^ 2) + sum(points(:) .^ 2));
for iteration = 1:opts.MaxIterations
  clock = tic;
  % Marquardt's damping: each block grows by lambda times its own diagonal,
  % kept within bounds so that a parameter no observation moves still gets a
  % positive pivot.
  dU = reshape(U, d * d, ncams);
  dU = min(max(dU(Udiag, :), 1e-6), 1e32);
  dV = reshape(V, 9, npts);
  dV = min(max(dV(Vdiag, :), 1e-6), 1e32);
  Ustar = reshape(U, d * d, ncams);
  Ustar(Udiag, :) = Ustar(Udiag, :) + lambda * dU;
  Vstar = reshape(V, 9, npts);
  Vstar(Vdiag, :) = Vstar(Vdiag, :) + lambda * dV;
  [S, g, inverses, ok] = lm_schur(reshape(Ustar, d, d, ncams), reshape(Vstar, 3, 3, npts), W, ...
                                  eA, eB, cam, pt, side, popts);
  clear Ustar Vstar;
  phase.reduce = phase.reduce + toc(clock);

  if ok
    clock = tic;
    if isempty(factorisation)
      % Fixed for the run: the structure of S does not change.
      factorisation = choose_factorisation(S);
    end
    [x, ok] = solve_spd(S, g, factorisation);
    clear S g;
    phase.solve = phase.solve + toc(clock);
  end

  if ok
    clock = tic;
    if eliminate_points
      da = reshape(x, d, ncams);
      [db, cameras_new, points_new, X_new] = lm_update_obs(W, da, eB, inverses, calib, cameras, ...
                                                           points, obs, cam, pt, 'points', popts);
    else
      db = reshape(x, 3, npts);
      [da, cameras_new, points_new, X_new] = lm_update_obs(W, db, eA, inverses, calib, cameras, ...
                                                           points, obs, cam, pt, 'cameras', popts);
    end
    clear x inverses;
    r = obs - X_new;
    clear X_new;
    cost_new = half_squares(r);
    check_cost(cost_new, r, pt, cam, iteration);
    clear r;

    % Decrease the damped linear model predicts: (delta'*g + lambda*delta'*D*delta) / 2.
    predicted = (da(:)' * eA(:) + db(:)' * eB(:) + ...
                 lambda * (sum(dU(:) .* da(:) .^ 2) + sum(dV(:) .* db(:) .^ 2))) / 2;
    step = sqrt(sum(da(:) .^ 2) + sum(db(:) .^ 2));
    accepted = cost_new < cost;
    phase.update = phase.update + toc(clock);
  else
    step = Inf;
    accepted = false;
  end

  used = lambda;
  if accepted
    rho = (cost - cost_new) / predicted;
    if ~(rho >= 0)
      % A predicted rise (rounding at the end of a fit): trust it less.
      rho = 0;
    end
    decrease = (cost - cost_new) / cost;
    cameras = cameras_new;
    points = points_new;
    cost = cost_new;
    lambda = max(lambda * max(1 / 3, 1 - (2 * rho - 1) ^ 3), 1e-16);
    nu = 2;
  else
    lambda = lambda * nu;
    nu = 2 * nu;
  end
  clear cameras_new points_new;

  history(end + 1) = struct('iteration', iteration, 'cost', cost, 'rms', rms_of(cost, nobs), ...
                            'damping', used, 'accepted', accepted, 'seconds', toc(start)); %#ok<AGROW>
  if opts.Verbose
    print_line(history(end));
  end

  if accepted && (decrease < opts.FunctionTolerance || cost == 0)
    stop_reason = 'function tolerance';
    break;
  end
  if step <= opts.StepTolerance * (scale + opts.StepTolerance)
    stop_reason = 'step tolerance';
    break;
  end
  if lambda > 1e32
    stop_reason = 'damping too large';
    break;
  end
  if iteration == opts.MaxIterations
    break;
  end
  if accepted
    clock = tic;
    scale = sqrt(sum(cameras(:) .^ 2) + sum(points(:) .^ 2));
    clear W;
    [e, U, V, W, eA, eB] = lm_linearize_obs(calib, cameras, points, obs, cam, pt, popts);
    clear e;
    phase.linearize = phase.linearize + toc(clock);
  end
end

[cameras, points] = undo_gauge(Q, cameras, points);

if isempty(factorisation)
  factorisation = 'none';
end
info = struct();
info.iteration = [history.iteration]';
info.cost = [history.cost]';
info.rms = [history.rms]';
info.damping = [history.damping]';
info.accepted = [history.accepted]';
info.seconds = [history.seconds]';
info.iterations = numel(history) - 1;
info.initial_cost = history(1).cost;
info.final_cost = history(end).cost;
info.initial_rms = history(1).rms;
info.final_rms = history(end).rms;
info.observations = nobs;
info.behind = behind;
info.gauge = Q;
info.stop_reason = stop_reason;
info.derivatives = opts.Derivatives;
info.eliminate = side;
info.factorisation = factorisation;
info.threads = threads;
info.phase_seconds = phase;
end

% ---------------------------------------------------------------------------

function [data, options] = split_arguments(args)
% The arguments after POINTS: the problem's data up to the first text,
% then the options.
n = numel(args);
for k = 1:numel(args)
  if ischar(args{k})
    n = k - 1;
    break;
  end
end
if n < 2
  error('bundle_adjust:nrhs', ['bundle_adjust: expected CALIB, CAMERAS, POINTS and either ' ...
                               'MEASURED, VISIBLE or OBS, CAM, PT, got %d arguments before the options'], ...
        n + 3);
end
if n > 3
  error('bundle_adjust:badOptions', ['bundle_adjust: options come as NAME, VALUE pairs, each ' ...
                                     'NAME text, after the five (grid) or six (list) arguments ' ...
                                     'of the problem; got %d arguments before the first text'], ...
        n + 3);
end
data = args(1:n);
options = args(n + 1:end);
end

function opts = parse_options(args)
opts = struct('MaxIterations', 50, 'FunctionTolerance', 1e-6, 'StepTolerance', 1e-8, ...
              'InitialDamping', 1e-4, 'Verbose', false, 'Derivatives', 'exact', ...
              'Eliminate', 'auto', 'Threads', []);
names = fieldnames(opts);
if mod(numel(args), 2) ~= 0
  error('bundle_adjust:badOptions', 'bundle_adjust: options come as NAME, VALUE pairs');
end
for k = 1:2:numel(args)
  name = args{k};
  value = args{k + 1};
  if ~ischar(name)
    error('bundle_adjust:badOptions', 'bundle_adjust: option %d is not a name', (k + 1) / 2);
  end
  hit = find(strcmpi(name, names));
  if isempty(hit)
    error('bundle_adjust:unknownOption', ...
          'bundle_adjust: unknown option ''%s''; the options are %s', name, ...
          strjoin(names', ', '));
  end
  name = names{hit};
  switch name
    case 'MaxIterations'
      good = is_real_scalar(value) && value >= 0 && value == round(value);
      what = 'a whole number, at least 0';
    case 'Verbose'
      good = (islogical(value) || isnumeric(value)) && isscalar(value);
      what = 'true or false';
      value = good && logical(value);
    case 'Derivatives'
      [good, value] = is_choice(value, {'exact', 'forward'});
      what = '''exact'' or ''forward''';
    case 'Eliminate'
      [good, value] = is_choice(value, {'auto', 'points', 'cameras'});
      what = '''auto'', ''points'' or ''cameras''';
    case 'Threads'
      good = is_real_scalar(value) && value >= 1 && value <= 256 && value == round(value);
      what = 'a whole number from 1 to 256';
    otherwise
      good = is_real_scalar(value) && value >= 0 && isfinite(value);
      what = 'a finite number, at least 0';
  end
  if ~good
    error('bundle_adjust:badOption', 'bundle_adjust: option %s must be %s', name, what);
  end
  if isnumeric(value) || islogical(value)
    value = double(value);
  end
  opts.(name) = value;
end
opts.Verbose = logical(opts.Verbose);
if opts.InitialDamping <= 0
  error('bundle_adjust:badOption', 'bundle_adjust: option InitialDamping must be above 0');
end
end

function good = is_real_scalar(value)
good = isnumeric(value) && isscalar(value) && isreal(value);
end

function [good, value] = is_choice(value, choices)
good = ischar(value) && any(strcmpi(value, choices));
if good
  value = lower(value);
end
end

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
        'bundle_adjust: CAMERAS must be D x NCAMS with 6 <= D <= 10, got %s', size_text(cameras));
end
if ndims(points) > 2 || size(points, 1) ~= 3
  error('bundle_adjust:badPoints', 'bundle_adjust: POINTS must be 3 x NPTS, got %s', ...
        size_text(points));
end
if ndims(calib) > 2 || size(calib, 1) ~= 4 || size(calib, 2) ~= ncams
  error('bundle_adjust:badCalib', 'bundle_adjust: CALIB must be 4 x %d (one column per camera), got %s', ...
        ncams, size_text(calib));
end
if ~all(isfinite(calib(:))) || ~all(isfinite(cameras(:))) || ~all(isfinite(points(:)))
  error('bundle_adjust:notFinite', 'bundle_adjust: CALIB, CAMERAS and POINTS must be finite');
end
end

function check_real_double(a, name)
if ~(isa(a, 'double') && isreal(a) && ~issparse(a))
  error('bundle_adjust:notRealDouble', ...
        'bundle_adjust: %s must be a real full double array, got %s', name, class(a));
end
end

function [obs, cam, pt] = grid_to_list(measured, visible, ncams, npts)
check_real_double(measured, 'MEASURED');
check_real_double(visible, 'VISIBLE');
if size(measured, 1) ~= 2 || numel(measured) ~= 2 * npts * ncams
  error('bundle_adjust:badMeasured', ...
        'bundle_adjust: MEASURED must be 2 x %d x %d (NPTS x NCAMS), got %s', npts, ncams, ...
        size_text(measured));
end
if numel(visible) ~= npts * ncams || size(visible, 1) ~= npts
  error('bundle_adjust:badVisible', 'bundle_adjust: VISIBLE must be %d x %d (NPTS x NCAMS), got %s', ...
        npts, ncams, size_text(visible));
end
% The observed pairs by camera, then point: the order the list form runs in.
pair = find(reshape(visible, [], 1) ~= 0);
[pt, cam] = ind2sub([npts, ncams], pair);
obs = reshape(measured, 2, []);
obs = obs(:, pair);
end

function [obs, cam, pt] = check_list(obs, cam, pt, ncams, npts)
check_real_double(obs, 'OBS');
check_real_double(cam, 'CAM');
check_real_double(pt, 'PT');
if ndims(obs) > 2 || size(obs, 1) ~= 2
  error('bundle_adjust:badObs', ['bundle_adjust: OBS must be 2 x NOBS (six arguments before ' ...
                                 'the options: the list form), got %s'], size_text(obs));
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
        name, nobs, size_text(v));
end
bad = find(~(v >= 1 & v <= count & v == round(v)), 1);
if ~isempty(bad)
  error('bundle_adjust:badIndex', ...
        'bundle_adjust: %s(%d) must be a whole number from 1 to %d (the %s), got %.17g', ...
        name, bad, count, what, v(bad));
end
end

function t = size_text(a)
t = sprintf('%d x ', size(a));
t = t(1:end - 3);
end

function side = cheaper_side(cam, pt, ncams, npts, d)
% The side whose reduced system is predicted cheaper to form and factorise,
% from how many observations each point and each camera has (see the help).
per_point = accumarray(pt, 1, [npts 1]);
per_camera = accumarray(cam, 1, [ncams 1]);
if side_cost(sum(per_point .^ 2), d * ncams, d, 3) <= ...
   side_cost(sum(per_camera .^ 2), 3 * npts, 3, d)
  side = 'points';
else
  side = 'cameras';
end
end

function t = side_cost(pairs, n, kept, gone)
% Predicted work, in units of one operation of the factorisation, of a
% system of N unknowns in blocks of KEPT formed from PAIRS pairs of
% observations that share an eliminated partner with GONE unknowns. Each
% pair adds a kept x gone by gone x kept product to one block, so there are
% at most PAIRS blocks, and never more than the N^2 entries; the
% factorisation takes about N * (entries per column)^2 operations, at most
% N^3 / 3 (full). Measured with one thread: forming ran at 5e-11 s per
% operation of the products plus 1.5e-8 s per stored entry, the
% factorisation at 3e-11 s per operation, on film-like scenes (30 to 800
% cameras, 30 to 1,500 points, each point in 90% of the cameras),
% video-like ones (40 to 600 cameras, 2,667 to 40,000 points) and the
% bundled Ladybug problem, on both sides; the estimate ranked the sides
% right on every one. It overestimates sparse systems (pairs of cameras that
% share many points count once per point), which only errs on the safe side
% for the sequences that are sparse on the points side.
entries = min(n ^ 2, kept ^ 2 * pairs);
t = (5 / 3) * pairs * kept * gone * kept + 500 * entries + min(n ^ 3 / 3, entries ^ 2 / n);
end

function how = choose_factorisation(S)
% Measured with one thread: a system with half of its entries stored or
% more (a film-like scene eliminated by points is full) factorises about
% twice as fast as a full matrix; a sparse one (video-like, a few percent
% stored) up to 40 times faster with the fill-reducing ordering. Below 300
% unknowns either takes well under a millisecond.
n = size(S, 1);
if n <= 300 || nnz(S) >= 0.5 * n ^ 2
  how = 'full';
else
  how = 'sparse';
end
end

function [x, ok] = solve_spd(S, g, how)
% S x = g by the Cholesky factor of S; ok is false when S is not positive
% definite.
if strcmp(how, 'full')
  [R, p] = chol(full(S));
  ok = p == 0;
  x = [];
  if ok
    x = R \ (R' \ g);
  end
  return;
end
[R, p, q] = chol(S, 'vector');
ok = p == 0;
x = [];
if ok
  x = zeros(size(g));
  x(q) = R \ (R' \ g(q));
end
end

function c = half_squares(r)
c = sum(r(:) .^ 2) / 2;
end

function r = rms_of(cost, nobs)
r = sqrt(2 * cost / nobs);
end

function check_cost(cost, r, pt, cam, iteration)
if isfinite(cost)
  return;
end
bad = find(~all(isfinite(r), 1));
cams = unique(cam(bad))';
pts = unique(pt(bad))';
if iteration == 0
  when = 'at the start';
else
  when = sprintf('after the step of iteration %d', iteration);
end
shown = min(numel(bad), 10);
pairs = sprintf('(camera %d, point %d) ', [reshape(cam(bad(1:shown)), 1, []); ...
                                          reshape(pt(bad(1:shown)), 1, [])]);
error('bundle_adjust:nonFiniteCost', ...
      ['bundle_adjust: the cost is %g %s: %d observations have a NaN or infinite ' ...
       'reprojection error, in cameras %s and points %s; first: %s'], ...
      cost, when, numel(bad), list_text(cams), list_text(pts), strtrim(pairs));
end

function t = list_text(v)
if numel(v) > 20
  t = [sprintf('%d ', v(1:20)) sprintf('... (%d in all)', numel(v))];
else
  t = strtrim(sprintf('%d ', v));
end
end

function n = count_behind(cameras, points, pt, cam)
R = rodrigues(cameras(1:3, :));
% Depth of each observed point: third row of R times the point, plus t_z,
% in slices of the list so that no 3 x NOBS copy is made at once.
r3 = reshape(R(3, :, :), 3, []);
n = 0;
slice = 2^20;
for first = 1:slice:numel(pt)
  k = first:min(first + slice - 1, numel(pt));
  depth = sum(r3(:, cam(k)) .* points(:, pt(k)), 1) + cameras(6, cam(k));
  n = n + nnz(depth <= 0);
end
end

function [Q, cameras, points] = apply_gauge(cameras, points)
% A camera whose rotation is this close to the identity could be pushed below
% the model's 1e-6 by the steps; turn the scene well clear of it.
margin = 1e-2;
Q = eye(3);
angles = sqrt(sum(cameras(1:3, :) .^ 2, 1));
if ~any(angles < margin)
  return;
end
R = rodrigues(cameras(1:3, :));
% Candidates: half a radian about a few fixed axes; keep the one that leaves
% the smallest camera angle largest.
axes = [1 0 0; 0 1 0; 0 0 1; 1 1 1; 1 -1 1; -1 1 1; 1 1 -1; 1 2 3; -3 1 2; 2 -3 1]';
axes = axes ./ sqrt(sum(axes .^ 2, 1));
best = -Inf;
for k = 1:size(axes, 2)
  C = rodrigues(0.5 * axes(:, k));
  turned = zeros(size(R));
  for i = 1:size(R, 3)
    turned(:, :, i) = R(:, :, i) * C;
  end
  smallest = min(sqrt(sum(rodrigues_inverse(turned) .^ 2, 1)));
  if smallest > best
    best = smallest;
    Q = C;
  end
end
for i = 1:size(R, 3)
  R(:, :, i) = R(:, :, i) * Q;
end
cameras(1:3, :) = rodrigues_inverse(R);
points = Q' * points;
end

function [cameras, points] = undo_gauge(Q, cameras, points)
if isequal(Q, eye(3))
  return;
end
R = rodrigues(cameras(1:3, :));
for i = 1:size(R, 3)
  R(:, :, i) = R(:, :, i) * Q';
end
cameras(1:3, :) = rodrigues_inverse(R);
points = Q * points;
end

function print_line(h)
if h.iteration == 0
  fprintf('%5d %15.6e %12.6f %10s %9s %9.2f\n', h.iteration, h.cost, h.rms, '', '', h.seconds);
  flush_output();
  return;
end
if h.accepted
  verdict = 'accepted';
else
  verdict = 'rejected';
end
fprintf('%5d %15.6e %12.6f %10.2e %9s %9.2f\n', h.iteration, h.cost, h.rms, h.damping, verdict, ...
        h.seconds);
flush_output();
end

function flush_output()
% Octave buffers its output when it goes to a pipe; show progress as it comes.
if exist('OCTAVE_VERSION', 'builtin')
  fflush(stdout);
end
end
