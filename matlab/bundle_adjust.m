function [cameras, points, info] = bundle_adjust(calib, cameras, points, varargin)
%BUNDLE_ADJUST  Refine cameras and points by sparse Levenberg-Marquardt.
%   [CAMERAS, POINTS, INFO] = BUNDLE_ADJUST(CALIB, CAMERAS, POINTS, OBS, CAM, PT)
%   minimises the cost 1/2 * sum of squared reprojection errors over a list
%   of observations (or 1/2 * sum of a robust loss of them, see 'Loss') by
%   moving the camera parameters and points (all of them unless some are
%   held, see 'FixedCameras'):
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
%     'FixedCameras'       cameras that do not move: indices, or a logical
%                          mask of NCAMS elements ([]: none). Holding one
%                          camera is the usual way to fix the scene's place
%                          and turn; holding all of them refines only the
%                          points (structure only).
%                            bundle_adjust(..., 'FixedCameras', 1)
%                            bundle_adjust(..., 'FixedCameras', true(1, ncams))
%     'FixedPoints'        points that do not move, the same way ([]: none);
%                          all of them: only the cameras are refined (motion
%                          only)
%                            bundle_adjust(..., 'FixedPoints', [3 8 21])
%                            bundle_adjust(..., 'FixedPoints', true(1, npts))
%     'FixedIntrinsics'    true: rows 7 to D of every camera (its focal
%                          length, principal point) stay; only the poses move
%                          (false)
%                            bundle_adjust(..., 'FixedIntrinsics', true)
%     'Loss'               the robust loss rho applied to each observation's
%                          squared error s = |e_k|^2 (pixels^2), with a the
%                          'LossScale':
%                            'none'     rho(s) = s (default: least squares)
%                            'huber'    rho(s) = s for s <= a^2,
%                                       2*a*sqrt(s) - a^2 beyond
%                            'cauchy'   rho(s) = a^2 * log(1 + s/a^2)
%                            'soft_l1'  rho(s) = 2*a^2 * (sqrt(1 + s/a^2) - 1)
%                          Errors well below a count as in least squares;
%                          far beyond it, 'huber' and 'soft_l1' grow like
%                          |e|, 'cauchy' like log |e|, so that gross
%                          mismatches do not pull the fit.
%                            bundle_adjust(..., 'Loss', 'huber', 'LossScale', 2)
%     'LossScale'          a, in pixels, above 0: about the largest error a
%                          good observation has (1)
%                            bundle_adjust(..., 'Loss', 'cauchy', 'LossScale', 1.5)
%     'OutputFcn'          a function handle, called after every iteration
%                          with that iteration's entry of the history (a
%                          struct with the fields iteration, cost, rms,
%                          damping, accepted, seconds; see INFO); it returns
%                          true to stop there (stop_reason 'stopped by
%                          output function'), false to go on
%                            stop_at = @(h) h.cost < 1e4 || h.seconds > 60;
%                            bundle_adjust(..., 'OutputFcn', stop_at)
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
%   Held unknowns (the Fixed options) are taken out of the linear system
%   exactly, not held by damping: their rows and columns of the blocks are
%   zero but for a unit pivot and their right-hand sides zero, so their
%   steps are exactly 0 while the others solve the system without them. A
%   held camera, point or intrinsic row comes back bit for bit as given.
%   With every point held each camera's D x D system is solved alone, with
%   every camera held each point's 3 x 3 one: no reduced system, no
%   'Eliminate' (INFO.eliminate 'none', INFO.factorisation 'blocks').
%
%   With a loss the method is iteratively reweighted: each linearisation
%   weighs observation k by rho'(s_k) at the present errors (the weights
%   option of LM_LINEARIZE_OBS), which makes the gradient that of the
%   robust cost; the predicted decrease, the acceptance of a step and the
%   tolerances use the robust cost. 'none' passes no weights at all.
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
%     iteration, cost (the cost minimised: with a loss the robust one), rms
%     (pixels, per observation, of the plain errors: sqrt(sum |e_k|^2 /
%     NOBS)), damping, accepted, seconds (since the start);
%   and
%     iterations, initial_cost, final_cost, initial_rms, final_rms
%     initial_plain_cost, final_plain_cost   1/2 sum |e_k|^2 (= the costs
%                  without a loss)
%     loss, loss_scale   the loss and its scale a
%     outliers     how many observations end with |e_k| > a
%     observations, behind (observations whose point lies behind its camera
%                  or on its principal plane at the start)
%     errors       the errors of the returned estimate: a struct of
%                    observation  1 x NOBS |e_k| in pixels, in the caller's
%                                 list order (the grid form: the order of
%                                 FIND(VISIBLE))
%                    camera_rms   1 x NCAMS RMS of each camera's |e_k| (NaN
%                                 for a camera without observations)
%                    point_rms    1 x NPTS the same per point
%                    behind       the observations (indices into that
%                                 order) whose point ends behind its camera
%                                 or on its principal plane
%     held         counts of what was held: cameras, points, and
%                  intrinsics (true or false)
%     gauge        Q; the identity unless 'forward' turned the scene
%     stop_reason  'function tolerance', 'step tolerance', 'damping too
%                  large', 'maximum iterations', 'stopped by output
%                  function', or 'nothing to adjust' (everything held)
%     derivatives  'exact' or 'forward'
%     eliminate    'points' or 'cameras': the side used; 'none' when all
%                  points or all cameras are held
%     factorisation  'sparse' or 'full'; 'blocks' for the per-camera or
%                  per-point systems; 'none' when no system was factorised
%     threads      the count asked for, or Octave's NPROC when all
%     phase_seconds  the seconds of the run spent in each phase, summed over
%                  the iterations:
%       linearize  LM_LINEARIZE_OBS and the cost
%       reduce     the damping and LM_SCHUR
%       solve      factorising the reduced system and solving it
%       update     LM_UPDATE_OBS and the new cost
%
%   Example:
%     [calib, cameras, points, obs, cam, pt] = ...
%         read_bal('data/problem-49-7776-pre.txt.bz2', 7, 'list');
%     [cameras, points, info] = bundle_adjust(calib, cameras, points, ...
%         obs, cam, pt, 'Verbose', true);
%     info.final_cost   % about 14923
%     info.eliminate    % 'points'
%   the same problem as a grid:
%     [calib, cameras, points, measured, visible] = ...
%         read_bal('data/problem-49-7776-pre.txt.bz2');
%     [cameras, points, info] = bundle_adjust(calib, cameras, points, ...
%         measured, visible, 'Derivatives', 'forward');
%   robustly, the first camera held, then the worst observations:
%     [c, p, info] = bundle_adjust(calib, cameras, points, obs, cam, pt, ...
%         'Loss', 'huber', 'LossScale', 2, 'FixedCameras', 1);
%     [~, worst] = sort(info.errors.observation, 'descend');
%     cam(worst(1:10))   % the cameras of the ten worst
%     pt(worst(1:10))    % and their points
%   and the points alone, the cameras held where they are:
%     [~, p] = bundle_adjust(calib, c, p, obs, cam, pt, 'FixedCameras', ...
%         true(1, size(c, 2)));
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
held = held_unknowns(opts, ncams, npts, d);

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

behind = nnz(behind_of(cameras, points, pt, cam));
if behind > 0
  warning('bundle_adjust:behindCamera', ...
          ['bundle_adjust: %d of %d observations have their point behind the camera ' ...
           'or on its principal plane'], behind, nobs);
end

% What is solved for: with every point held only the cameras move, each by
% its own D x D system; with every camera held, each point by its 3 x 3
% one; otherwise the reduced system of one side.
if all(held.points) && all(held.cameras)
  mode = 'none';
elseif all(held.points)
  mode = 'motion';
elseif all(held.cameras)
  mode = 'structure';
else
  mode = 'joint';
end
% The held values as given: they are put back exactly on return, past the
% rounding of the gauge's turn and back.
given_cameras = cameras(:, held.cameras);
given_intrinsics = cameras(held.rows, :);
given_points = points(:, held.points);
% The observations whose W is zeroed: those of a held camera or point.
held_obs = [];
if strcmp(mode, 'joint')
  held_obs = find(held.cameras(cam) | held.points(pt));
end

exact = strcmp(opts.Derivatives, 'exact');
Q = eye(3);
if ~exact && any(strcmp(mode, {'joint', 'motion'}))
  [Q, cameras, points] = apply_gauge(cameras, points, ~held.cameras);
end

side = opts.Eliminate;
if ~strcmp(mode, 'joint')
  side = 'none';
elseif strcmp(side, 'auto')
  side = cheaper_side(cam, pt, ncams, npts, d);
end
eliminate_points = strcmp(side, 'points');

% The options of the list plug-ins, one struct for every call; the
% linearisation's copy carries the loss's weights.
popts = struct('derivatives', opts.Derivatives);
threads = nproc();
if ~isempty(opts.Threads)
  popts.threads = opts.Threads;
  threads = opts.Threads;
end
weighted = ~strcmp(opts.Loss, 'none');
loss = opts.Loss;
a = opts.LossScale;

Udiag = (1:d) + d * (0:d - 1);
Vdiag = [1 5 9];
phase = struct('linearize', 0, 'reduce', 0, 'solve', 0, 'update', 0);
factorisation = '';
if ~strcmp(mode, 'joint')
  factorisation = 'blocks';
end

lambda = opts.InitialDamping;
nu = 2;
clock = tic;
e = lm_linearize_obs(calib, cameras, points, obs, cam, pt, popts);
[cost, plain, s] = costs_of(e, loss, a);
check_cost(cost, e, pt, cam, 0);
clear e;
phase.linearize = phase.linearize + toc(clock);

history = struct('iteration', 0, 'cost', cost, 'rms', rms_of(plain, nobs), ...
                 'damping', NaN, 'accepted', true, 'seconds', toc(start));
initial_plain = plain;
if opts.Verbose
  fprintf('%5s %15s %12s %10s %9s %9s\n', 'iter', 'cost', 'rms (px)', 'damping', 'step', 'time (s)');
  print_line(history(1));
end

stop_reason = 'maximum iterations';
iterations = opts.MaxIterations;
if strcmp(mode, 'none')
  stop_reason = 'nothing to adjust';
  iterations = 0;
end
scale = sqrt(sum(cameras(:) .^ 2) + sum(points(:) .^ 2));
relinearize = true;
for iteration = 1:iterations
  if relinearize
    clock = tic;
    clear W;
    lopts = popts;
    if weighted
      % Iteratively reweighted: at the present errors, the gradient of the
      % robust cost is the weighted one and the weighted Gauss-Newton
      % blocks its model's curvature.
      lopts.weights = weights_of(s, loss, a);
    end
    [~, U, V, W, eA, eB] = lm_linearize_obs(calib, cameras, points, obs, cam, pt, lopts);
    clear lopts;
    if ~strcmp(mode, 'joint')
      clear W;
    end
    % The held unknowns leave the system exactly: their rows and columns
    % are zero but for a unit pivot, their right-hand sides zero, so their
    % increments are exactly 0 and the free unknowns solve the system
    % without them. Done here, not in a function, so that W is not copied.
    if any(held.rows)
      U(held.rows, :, :) = 0;
      U(:, held.rows, :) = 0;
      U = reshape(U, d * d, ncams);
      U(Udiag(held.rows), :) = 1;
      U = reshape(U, d, d, ncams);
      eA(held.rows, :) = 0;
      if strcmp(mode, 'joint')
        W(held.rows, :, :) = 0;
      end
    end
    if any(held.cameras)
      U(:, :, held.cameras) = repmat(eye(d), [1 1 nnz(held.cameras)]);
      eA(:, held.cameras) = 0;
    end
    if any(held.points)
      V(:, :, held.points) = repmat(eye(3), [1 1 nnz(held.points)]);
      eB(:, held.points) = 0;
    end
    if ~isempty(held_obs)
      W(:, :, held_obs) = 0;
    end
    relinearize = false;
    phase.linearize = phase.linearize + toc(clock);
  end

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
  switch mode
    case 'joint'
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
    case 'motion'
      phase.reduce = phase.reduce + toc(clock);
      clock = tic;
      [da, ok] = solve_blocks(Ustar, eA);
      db = zeros(3, npts);
      clear Ustar Vstar;
      phase.solve = phase.solve + toc(clock);
    case 'structure'
      phase.reduce = phase.reduce + toc(clock);
      clock = tic;
      [db, ok] = solve_blocks(Vstar, eB);
      da = zeros(d, ncams);
      clear Ustar Vstar;
      phase.solve = phase.solve + toc(clock);
  end

  if ok
    clock = tic;
    switch mode
      case 'joint'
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
      case 'motion'
        cameras_new = cameras + da;
        points_new = points;
        r = lm_linearize_obs(calib, cameras_new, points_new, obs, cam, pt, popts);
      case 'structure'
        cameras_new = cameras;
        points_new = points + db;
        r = lm_linearize_obs(calib, cameras_new, points_new, obs, cam, pt, popts);
    end
    [cost_new, plain_new, s_new] = costs_of(r, loss, a);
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
    plain = plain_new;
    s = s_new;
    lambda = max(lambda * max(1 / 3, 1 - (2 * rho - 1) ^ 3), 1e-16);
    nu = 2;
  else
    lambda = lambda * nu;
    nu = 2 * nu;
  end
  clear cameras_new points_new s_new;

  history(end + 1) = struct('iteration', iteration, 'cost', cost, 'rms', rms_of(plain, nobs), ...
                            'damping', used, 'accepted', accepted, 'seconds', toc(start)); %#ok<AGROW>
  if opts.Verbose
    print_line(history(end));
  end

  if ~isempty(opts.OutputFcn) && asks_to_stop(opts.OutputFcn, history(end))
    stop_reason = 'stopped by output function';
    break;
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
    scale = sqrt(sum(cameras(:) .^ 2) + sum(points(:) .^ 2));
    relinearize = true;
  end
end
clear U V W eA eB dU dV da db s;

[cameras, points] = undo_gauge(Q, cameras, points);
cameras(:, held.cameras) = given_cameras;
cameras(held.rows, :) = given_intrinsics;
points(:, held.points) = given_points;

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
info.initial_plain_cost = initial_plain;
info.final_plain_cost = plain;
info.loss = loss;
info.loss_scale = a;
info.observations = nobs;
info.behind = behind;
info.gauge = Q;
info.stop_reason = stop_reason;
info.derivatives = opts.Derivatives;
info.eliminate = side;
info.factorisation = factorisation;
info.threads = threads;
info.held = struct('cameras', nnz(held.cameras), 'points', nnz(held.points), ...
                   'intrinsics', any(held.rows));
info.errors = errors_of(calib, cameras, points, obs, cam, pt, popts, order);
info.outliers = nnz(info.errors.observation > a);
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
              'Eliminate', 'auto', 'Threads', [], 'Loss', 'none', 'LossScale', 1, ...
              'FixedCameras', [], 'FixedPoints', [], 'FixedIntrinsics', false, 'OutputFcn', []);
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
    case {'Verbose', 'FixedIntrinsics'}
      good = (islogical(value) || isnumeric(value)) && isscalar(value) && isreal(value) && ...
             ~isnan(value);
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
    case 'Loss'
      [good, value] = is_choice(value, {'none', 'huber', 'cauchy', 'soft_l1'});
      what = '''none'', ''huber'', ''cauchy'' or ''soft_l1''';
    case 'LossScale'
      good = is_real_scalar(value) && value > 0 && value < Inf;
      what = 'a finite number above 0 (pixels)';
    case {'FixedCameras', 'FixedPoints'}
      % Indices or a logical mask; their range is checked with the problem.
      good = (islogical(value) || (isnumeric(value) && isreal(value))) && ...
             (isempty(value) || isvector(value));
      what = 'a vector of indices or a logical mask';
      if good && ~islogical(value)
        value = double(value);
      end
    case 'OutputFcn'
      good = isempty(value) || is_function_handle(value);
      what = 'a function handle';
    otherwise
      good = is_real_scalar(value) && value >= 0 && isfinite(value);
      what = 'a finite number, at least 0';
  end
  if ~good
    error('bundle_adjust:badOption', 'bundle_adjust: option %s must be %s', name, what);
  end
  if is_real_scalar(value)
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

function held = held_unknowns(opts, ncams, npts, d)
% The unknowns the options hold: a mask of cameras, of points, and of the
% camera rows held in every camera (the intrinsics).
held = struct();
held.cameras = index_mask(opts.FixedCameras, ncams, 'FixedCameras', 'cameras');
held.points = index_mask(opts.FixedPoints, npts, 'FixedPoints', 'points');
held.rows = false(1, d);
if opts.FixedIntrinsics
  held.rows(7:d) = true;
end
end

function mask = index_mask(value, count, name, what)
if islogical(value)
  if numel(value) ~= count
    error('bundle_adjust:badOption', ...
          'bundle_adjust: option %s as a logical mask must have %d elements (one per %s), got %s', ...
          name, count, what(1:end - 1), size_text(value));
  end
  mask = reshape(value, 1, []);
  return;
end
bad = find(~(value >= 1 & value <= count & value == round(value)), 1);
if ~isempty(bad)
  error('bundle_adjust:badOption', ...
        'bundle_adjust: option %s: index %d must be a whole number from 1 to %d (the %s), got %.17g', ...
        name, bad, count, what, value(bad));
end
mask = false(1, count);
mask(value) = true;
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

function [x, ok] = solve_blocks(A, b)
% Each block's own system A_k x_k = b_k (A one block per column, N*N x M,
% read by its upper triangle; B N x M) by the block's Cholesky factor, all
% M blocks side by side; OK is false when a block is not positive definite.
% Unknowns with a unit pivot and no coupling and right-hand side get
% exactly 0.
n = size(b, 1);
m = size(b, 2);
A = reshape(A, n * n, m).';
b = b.';
R = zeros(m, n * n);
x = [];
ok = false;
for j = 1:n
  for i = 1:j
    t = A(:, i + n * (j - 1));
    for k = 1:i - 1
      t = t - R(:, k + n * (i - 1)) .* R(:, k + n * (j - 1));
    end
    if i < j
      R(:, i + n * (j - 1)) = t ./ R(:, i + n * (i - 1));
    elseif all(t > 0 & t < Inf)
      R(:, j + n * (j - 1)) = sqrt(t);
    else
      return;
    end
  end
end
clear A;
y = zeros(m, n);
for j = 1:n
  t = b(:, j);
  for k = 1:j - 1
    t = t - R(:, k + n * (j - 1)) .* y(:, k);
  end
  y(:, j) = t ./ R(:, j + n * (j - 1));
end
x = zeros(m, n);
for j = n:-1:1
  t = y(:, j);
  for k = j + 1:n
    t = t - R(:, j + n * (k - 1)) .* x(:, k);
  end
  x(:, j) = t ./ R(:, j + n * (j - 1));
end
x = x.';
ok = all(isfinite(x(:)));
end

function c = half_squares(r)
c = sum(r(:) .^ 2) / 2;
end

function [cost, plain, s] = costs_of(r, loss, a)
% The cost minimised, 1/2 sum of rho(|e_k|^2), and the plain 1/2 sum of
% |e_k|^2; S holds the |e_k|^2 the loss's weights are taken from (empty
% without a loss: the plain cost as it always was, one sum over R).
if strcmp(loss, 'none')
  cost = half_squares(r);
  plain = cost;
  s = [];
  return;
end
s = sum(r .^ 2, 1);
plain = sum(s) / 2;
cost = sum(rho_of(s, loss, a)) / 2;
end

function rho = rho_of(s, loss, a)
a2 = a ^ 2;
switch loss
  case 'huber'
    rho = s;
    far = s > a2;
    rho(far) = 2 * a * sqrt(s(far)) - a2;
  case 'cauchy'
    rho = a2 * log1p(s / a2);
  case 'soft_l1'
    % 2 a^2 (sqrt(1 + s/a^2) - 1), written without the cancellation at small s.
    rho = 2 * s ./ (1 + sqrt(1 + s / a2));
end
end

function w = weights_of(s, loss, a)
% rho'(s) of each observation.
a2 = a ^ 2;
switch loss
  case 'huber'
    w = ones(size(s));
    far = s > a2;
    w(far) = a ./ sqrt(s(far));
  case 'cauchy'
    w = 1 ./ (1 + s / a2);
  case 'soft_l1'
    w = 1 ./ sqrt(1 + s / a2);
end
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

function far = behind_of(cameras, points, pt, cam)
% Which observations have their point behind the camera or on its
% principal plane.
R = rodrigues(cameras(1:3, :));
% Depth of each observed point: third row of R times the point, plus t_z,
% in slices of the list so that no 3 x NOBS copy is made at once.
r3 = reshape(R(3, :, :), 3, []);
far = false(1, numel(pt));
slice = 2^20;
for first = 1:slice:numel(pt)
  k = first:min(first + slice - 1, numel(pt));
  depth = sum(r3(:, cam(k)) .* points(:, pt(k)), 1) + cameras(6, cam(k));
  far(k) = depth <= 0;
end
end

function stop = asks_to_stop(fcn, entry)
answer = fcn(entry);
if ~((islogical(answer) || isnumeric(answer)) && isscalar(answer) && isreal(answer) && ...
     ~isnan(answer))
  error('bundle_adjust:badOutputFcn', ...
        'bundle_adjust: the OutputFcn must return true or false, got a %s %s', ...
        size_text(answer), class(answer));
end
stop = logical(answer);
end

function errors = errors_of(calib, cameras, points, obs, cam, pt, popts, order)
% The reprojection errors of what is returned, per observation in the
% caller's order, as RMS per camera and per point, and the observations
% whose point is behind its camera.
e = lm_linearize_obs(calib, cameras, points, obs, cam, pt, popts);
s = sum(e .^ 2, 1);
clear e;
ncams = size(cameras, 2);
npts = size(points, 2);
errors = struct();
per_camera = accumarray(cam, s(:), [ncams 1]) ./ accumarray(cam, 1, [ncams 1]);
per_point = accumarray(pt, s(:), [npts 1]) ./ accumarray(pt, 1, [npts 1]);
behind = find(behind_of(cameras, points, pt, cam));
if isempty(order)
  errors.observation = sqrt(s);
else
  % Sorted observation k is the caller's ORDER(k).
  errors.observation = zeros(1, numel(s));
  errors.observation(order) = sqrt(s);
  behind = sort(reshape(order(behind), 1, []));
end
errors.camera_rms = sqrt(per_camera)';
errors.point_rms = sqrt(per_point)';
errors.behind = behind;
end

function [Q, cameras, points] = apply_gauge(cameras, points, free)
% A camera whose rotation is this close to the identity could be pushed below
% the model's 1e-6 by the steps; turn the scene well clear of it. Only the
% cameras that move (FREE) count: a held camera needs no derivative.
margin = 1e-2;
Q = eye(3);
angles = sqrt(sum(cameras(1:3, free) .^ 2, 1));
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
  smallest = min(sqrt(sum(rodrigues_inverse(turned(:, :, free)) .^ 2, 1)));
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
