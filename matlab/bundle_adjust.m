function [cameras, points, info, errors] = bundle_adjust(calib, cameras, points, varargin)
%BUNDLE_ADJUST  Refine cameras and points by sparse Levenberg-Marquardt.
%   [CAMERAS, POINTS, INFO, ERRORS] = BUNDLE_ADJUST(CALIB, CAMERAS, POINTS, OBS, CAM, PT)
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
%                                1; row or column vectors; double or any
%                                integer class)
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
%                                (double or logical)
%   It is turned into the list of the observed pairs once, and then runs
%   exactly as the list form does: the same results, bit for bit.
%
%   The two forms are told apart by the arguments before the options (the
%   first argument that is text starts the options): five of them are the
%   grid form, six the list form. With more than six, an option name is
%   missing: an error either way.
%
%   [...] = BUNDLE_ADJUST(..., NAME, VALUE, ...) with the options
%     'MaxIterations'      iteration cap, rejected steps included (50; Inf:
%                          until a tolerance stops the run)
%                            bundle_adjust(..., 'MaxIterations', 100)
%     'FunctionTolerance'  stop when a step taken at modest damping (see
%                          below) lowers the cost by less than this fraction
%                          of it (1e-6)
%                            bundle_adjust(..., 'FunctionTolerance', 1e-8)
%     'StepTolerance'      stop when a step taken at modest damping has
%                          |step| <= tol * (|parameters| + tol) (1e-8)
%                            bundle_adjust(..., 'StepTolerance', 1e-10)
%     'InitialDamping'     initial damping lambda, above 0 (1e-4)
%                            bundle_adjust(..., 'InitialDamping', 1e-3)
%     'Verbose'            print one line per iteration (false): the cost,
%                          the RMS error, the damping, whether the step was
%                          accepted, the relative decrease of the last step
%                          taken, the seconds, and with a loss the
%                          percentage of the observations in its tail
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
%                          ([], the default: every processor this process
%                          may run on). The results are the same, to the
%                          last bit, for every count.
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
%                          length, principal point) and its lens
%                          coefficients stay; only the poses move (false)
%                            bundle_adjust(..., 'FixedIntrinsics', true)
%     'Distortion'         the lens of each camera: M x NCAMS coefficients,
%                          or M x 1 for every camera, M = 1, 2, 4 or 5 in
%                          the order k1, k2, p1, p2, k3 (the missing ones
%                          zero), as READ_BAL, READ_BUNDLER and READ_COLMAP
%                          return them ([] or 0 x NCAMS: the pinhole). In
%                          the camera frame P = R*X + t, u = P(1)/P(3),
%                          v = P(2)/P(3), r2 = u^2 + v^2,
%                            rho = 1 + k1*r2 + k2*r2^2 + k3*r2^3
%                            ud = u*rho + 2*p1*u*v + p2*(r2 + 2*u^2)
%                            vd = v*rho + p1*(r2 + 2*v^2) + 2*p2*u*v
%                          and the image point is K*(ud, vd, 1) with K of
%                          CALIB and the intrinsic rows of CAMERAS. Held as
%                          given unless 'EstimateDistortion'. A lens needs
%                          the exact derivatives: 'Derivatives' 'forward'
%                          with a lens is an error.
%                            [calib, cameras, points, obs, cam, pt, k] = read_bal(file, 7, 'list');
%                            bundle_adjust(..., 'Distortion', k, 'EstimateDistortion', true)
%     'EstimateDistortion' true: every coefficient of 'Distortion' is
%                          refined with the cameras (false: held);
%                          INFO.distortion returns them
%     'IntrinsicsGroups'   the intrinsics group of each camera: NCAMS whole
%                          numbers from 1, any labels (a tool's camera ids:
%                          they are numbered in increasing order). The
%                          cameras of a group share one focal length (rows
%                          7 to D) and one lens: the frames of one video,
%                          the images of one COLMAP camera ([]: each camera
%                          its own). A group starts from the values of its
%                          first camera (the lowest index): its other
%                          cameras' rows 7 to D, and their coefficients when
%                          estimated, are replaced by those; held values
%                          are kept as given. A held camera ('FixedCameras')
%                          in a group with cameras that move keeps its pose;
%                          the group's intrinsics move with the others.
%                            bundle_adjust(..., 'IntrinsicsGroups', ones(1, ncams))
%                            bundle_adjust(..., 'Distortion', info.distortion, ...
%                                'IntrinsicsGroups', info.groups)   (READ_COLMAP's INFO)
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
%     'LossScale'          a, in pixels, from 1e-150 to 1e150 (so that a^2
%                          is a normal number): about the largest error a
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
%
%   The host's BLAS factorises the reduced system, and a multi-threaded BLAS
%   splits that work by its thread count, so that the factor's last bits,
%   and with them the iterates, depend on the count. In MATLAB the
%   factorisation runs on one thread (maxNumCompThreads, restored after), so
%   the results are the same for any thread setting. GNU Octave
%   has no such call: its BLAS keeps the count it read at start-up. Measured
%   with OpenBLAS on 15 processors, Ladybug with 'Loss' 'huber': 124
%   iterations with one BLAS thread, 113 with 15 and 15 times the system
%   time (its idle threads spin). So start Octave with one BLAS thread,
%       OPENBLAS_NUM_THREADS=1 octave      (MKL: MKL_NUM_THREADS=1)
%   and the first run of a session that finds more warns
%   (bundle_adjust:blasThreads; INFO.blas_threads holds the count).
%
%   Warnings, each with its identifier (silence one with
%   warning('off', ID)):
%     bundle_adjust:behindCamera  observations whose point starts behind its
%                                 camera (when most do, the cameras likely
%                                 follow another convention: see READ_BAL)
%     bundle_adjust:blasThreads   the BLAS runs more than one thread (above)
%
%   Each iteration linearises, damps the blocks by their diagonals (U +
%   lambda*diag(U), V + lambda*diag(V), each diagonal kept within [1e-6,
%   1e32] so that a parameter no observation moves still gets a positive
%   pivot), forms the reduced system, solves it by a Cholesky factorisation
%   (more damping when a block or the system is not positive definite),
%   back-substitutes the other side's steps and re-projects. LM_REDUCE does
%   the first part in one call and LM_STEP the last, so that no array per
%   observation passes through the host (but the trial's errors with a
%   loss, whose tail the report shows); each trial linearises afresh, which
%   costs less than keeping the blocks between the calls. They take every
%   option: the loss, the holds, the lens and its estimated coefficients,
%   the intrinsics groups. With shared intrinsics the reduced system holds
%   the 6 pose rows of every camera and one block per group (its focal
%   length and estimated coefficients), coupled to the poses of its
%   cameras, on either side. A step is kept when it lowers the cost; the
%   damping follows the ratio of the actual to the
%   predicted decrease. A step whose cost is not finite (a point pushed onto
%   a camera's principal plane, say) is rejected like any other: the damping
%   grows and the run goes on. Only a NaN or infinite cost at the start is
%   an error (bundle_adjust:nonFiniteCost, or bundle_adjust:overflow when
%   a finite error's square, or its loss, overflows; both name the
%   observation). The tolerances count only a step taken at modest damping
%   (lambda at most 1: the damping at most the curvature itself): a heavily
%   damped step is small wherever it is, so it says nothing of convergence.
%
%   A scene far from the origin against its size (the points' centroid more
%   than 100 times their spread from it), or of a size far from 1 (a spread
%   below 1e-3 or above 1e3), is solved centred and scaled: points (X - C) /
%   S, translations (R*C + t) / S, with C the centroid and S the power of two
%   nearest the spread; no projection changes, and the result is moved back
%   (INFO.scene). Otherwise an offset of 1e6 takes six digits from every
%   step. Held cameras and points still come back bit for bit.
%
%   Held unknowns (the Fixed options) are taken out of the linear system
%   exactly, not held by damping: their rows and columns of the blocks are
%   zero but for a unit pivot and their right-hand sides zero, so their
%   steps are exactly 0 while the others solve the system without them. A
%   held camera, point or intrinsic row comes back bit for bit as given.
%   With every point held each camera's system (D rows and its estimated
%   coefficients) is solved alone, with every camera held each point's
%   3 x 3 one: no reduced system, no 'Eliminate' (INFO.eliminate 'none',
%   INFO.factorisation 'blocks'). Cameras that share moving intrinsics are
%   not alone: with every point held they are still solved through the
%   reduced system of the poses and the groups.
%
%   With a loss the method is iteratively reweighted: each linearisation
%   weighs observation k by rho'(s_k) at the present errors (the weights
%   option of LM_LINEARIZE_OBS), which makes the gradient that of the
%   robust cost; the predicted decrease, the acceptance of a step and the
%   tolerances use the robust cost. 'none' passes no weights at all.
%
%   A robust fit often ends in a long, slow tail: on Ladybug with 'huber' at
%   1 pixel the cost falls by 1e-5 and less per step from iteration 20 on,
%   with about a tenth of the observations in the loss's tail, the damping
%   near 1e-12 and steps accepted and rejected in turn, until one step
%   lowers it by less than the function tolerance (62 iterations, 8597.83).
%   The progress line shows it (the decrease, the tail). The model of the
%   curvature is not the cause: an established solver whose model has the
%   exact curvature of the robust cost (rank-one corrected per observation)
%   takes 98 iterations there (8597.40), and the cost here still falls after
%   300 (8596.82). Many of the rejected steps go along the scene's free
%   place, turn and scale, which nothing but the damping holds: holding one
%   camera ('FixedCameras', 1) rejects 4 steps in 50 there instead of 19 and
%   gets lower (8597.83 against 8598.15 after 50). Raise 'FunctionTolerance'
%   (1e-5, say) to stop earlier, lower it to go further.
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
%   The reduced system is factorised as a sparse matrix of dense blocks by
%   LM_SOLVE's block Cholesky, in a fill-reducing order of its blocks (AMD
%   of the pattern with one entry per block at the first step; the
%   structure of S is the same at every step, so its order is kept for the
%   run), or as a full matrix (CHOL(FULL(S))) when it has at most 300
%   unknowns or at least half of its entries stored: then that is faster
%   (about twice, measured, for a full system of thousands of unknowns),
%   while a sparse one of a few percent is up to 40 times faster with the
%   ordering (and LM_SOLVE 8 to 10 times faster again, measured, than
%   sparse CHOL on video-like scenes).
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
%     NOBS)), damping, accepted, seconds (since the start), decrease (the
%     cost's relative decrease by the step, 0 when rejected), tail (with a
%     loss: the fraction of the observations beyond its scale, NaN without);
%   and
%     iterations, initial_cost, final_cost, initial_rms, final_rms
%     initial_plain_cost, final_plain_cost   1/2 sum |e_k|^2 (= the costs
%                  without a loss)
%     loss, loss_scale   the loss and its scale a
%     outliers     how many observations end with |e_k| above
%                  outlier_threshold: the loss's scale a with a loss or a
%                  'LossScale' given, else three times final_rms
%     observations, behind (observations whose point lies behind its camera
%                  or on its principal plane at the start)
%     errors       a summary of the final reprojection errors |e_k|
%                  (pixels): rms, median, max, and behind (how many
%                  observations end with their point behind its camera)
%     held         counts of what was held: cameras (the pose at least),
%                  points, and intrinsics (true or false)
%     distortion   the lens coefficients of the returned estimate, M x
%                  NCAMS (refined with 'EstimateDistortion', equal within a
%                  group; else as given); [] for the pinhole
%     gauge        Q; the identity unless 'forward' turned the scene
%     scene        centre C and scale S of the frame the scene was solved
%                  in (zeros and 1 unless it was far or of odd size)
%     stop_reason  'function tolerance', 'step tolerance', 'damping too
%                  large', 'maximum iterations', 'stopped by output
%                  function', or 'nothing to adjust' (everything held)
%     derivatives  'exact' or 'forward'
%     eliminate    'points' or 'cameras': the side used; 'none' when all
%                  points or all cameras are held
%     factorisation  'sparse' or 'full'; 'blocks' for the per-camera or
%                  per-point systems; 'none' when no system was factorised
%     threads      the worker threads the plug-ins used: the most that any
%                  pass of LM_REDUCE ran in the run. A pass runs a worker
%                  per two blocks of its work, at most the count allowed
%                  ('Threads', or by default the processors this process
%                  may run on: its affinity mask, bounded by a processor
%                  quota of its control group), so a small problem uses
%                  fewer. Motion or structure only, or no iteration (no
%                  LM_REDUCE): the count allowed
%     phase_seconds  the seconds of the run spent in each phase, summed over
%                  the iterations:
%       linearize  the cost at the start, and LM_LINEARIZE_OBS in motion
%                  or structure only
%       reduce     LM_REDUCE, or there the damping
%       solve      factorising the reduced system (or the blocks) and
%                  solving it
%       update     LM_STEP, or there the new estimate and its cost
%
%   ERRORS, the fourth result, has the final errors themselves (INFO stays
%   short when printed):
%     observation  1 x NOBS |e_k| in pixels, in the caller's list order (the
%                  grid form: the order of FIND(VISIBLE))
%     camera_rms   1 x NCAMS RMS of each camera's |e_k| (NaN for a camera
%                  without observations)
%     point_rms    1 x NPTS the same per point
%     behind       the observations (indices into that order) whose point
%                  ends behind its camera or on its principal plane
%
%   Example (in GNU Octave started with OPENBLAS_NUM_THREADS=1, see above):
%     file = lmplugins_data('problem-49-7776-pre.txt.bz2');
%     [calib, cameras, points, obs, cam, pt] = read_bal(file, 7, 'list');
%     [cameras, points, info] = bundle_adjust(calib, cameras, points, ...
%         obs, cam, pt, 'Verbose', true);
%     info.final_cost   % about 14923
%     info.eliminate    % 'points'
%   through the file's lens, f, k1 and k2 of every camera refined:
%     [calib, cameras, points, obs, cam, pt, k] = read_bal(file, 7, 'list');
%     [c, p, info] = bundle_adjust(calib, cameras, points, obs, cam, pt, ...
%         'Distortion', k, 'EstimateDistortion', true);
%     info.final_cost   % about 13344
%     info.distortion(:, 1)   % camera 1's k1, k2: about -0.0266, 0.0016
%   the same problem as a grid:
%     [calib, cameras, points, measured, visible] = read_bal(file);
%     [cameras, points, info] = bundle_adjust(calib, cameras, points, ...
%         measured, visible, 'Derivatives', 'forward');
%   robustly, the first camera held, then the worst observations:
%     [c, p, info, errors] = bundle_adjust(calib, cameras, points, obs, cam, pt, ...
%         'Loss', 'huber', 'LossScale', 2, 'FixedCameras', 1);
%     [~, worst] = sort(errors.observation, 'descend');
%     cam(worst(1:10))   % the cameras of the ten worst
%     pt(worst(1:10))    % and their points
%   and the points alone, the cameras held where they are:
%     [~, p] = bundle_adjust(calib, c, p, obs, cam, pt, 'FixedCameras', ...
%         true(1, size(c, 2)));
%
%   See also: LM_REDUCE, LM_STEP, LM_LINEARIZE_OBS, LM_SCHUR, LM_UPDATE_OBS,
%   READ_BAL, READ_COLMAP, RODRIGUES.

start = tic;
[data, opts] = ba_options([{calib, cameras, points}, varargin]);
[problem, cameras, points] = ba_problem(calib, cameras, points, data, opts);
clear data calib;
phase = struct('linearize', 0, 'reduce', 0, 'solve', 0, 'update', 0);

clock = tic;
r = lm_linearize_obs(problem.calib, cameras, points, problem.obs, problem.cam, problem.pt, ...
                     problem.popts);
[cost, plain, s] = ba_cost(r, problem.loss, problem.loss_scale);
ba_check_cost(problem, cost, r);
clear r;
phase.linearize = phase.linearize + toc(clock);
history = entry(0, cost, plain, NaN, true, start, problem.nobs);
% What the progress line adds: the relative decrease of each step (0 when
% rejected) and the fraction of the observations in the loss's tail.
run = struct('initial_plain', plain, 'stop_reason', 'maximum iterations', 'factorisation', '', ...
             'decrease', NaN, 'tail', tail_of(problem, s), 'workers', 0);
if opts.Verbose
  ba_print(problem, history, run);
end
if ~strcmp(problem.mode, 'joint')
  run.factorisation = 'blocks';
end

% Levenberg-Marquardt: a trial step at damping lambda is kept when it
% lowers the cost; the damping follows the ratio of the actual to the
% predicted decrease, and grows after every rejected step.
lambda = opts.InitialDamping;
nu = 2;
cap = opts.MaxIterations;
if strcmp(problem.mode, 'none')
  run.stop_reason = 'nothing to adjust';
  cap = 0;
elseif cost == 0
  % Nothing can lower it: every step would be rejected.
  run.stop_reason = 'function tolerance';
  cap = 0;
end
scale = parameter_norm(problem, cameras, points);
relinearize = true;
sys = [];
iteration = 0;
while iteration < cap
  iteration = iteration + 1;
  if relinearize && ~strcmp(problem.mode, 'joint')
    % The fused calls of the joint adjustment linearise within each step
    % instead: recomputing the blocks after a rejected step costs less than
    % taking them through the host once.
    clear sys;
    clock = tic;
    sys = ba_linearize(problem, cameras, points, s);
    phase.linearize = phase.linearize + toc(clock);
    relinearize = false;
  end
  [trial, phase] = ba_step(problem, sys, lambda, cameras, points, phase);
  if ~isempty(trial.factorisation)
    run.factorisation = trial.factorisation;
  end
  if isfield(trial, 'workers')
    run.workers = max(run.workers, trial.workers);
  end
  if isfield(trial, 'ordering') && isempty(problem.ordering)
    % The reduced system's structure is fixed for the run: so is its ordering.
    problem.ordering = trial.ordering;
  end
  accepted = trial.ok && trial.cost < cost;
  used = lambda;
  if accepted
    rho = (cost - trial.cost) / trial.predicted;
    if ~(rho >= 0)
      % A predicted rise (rounding at the end of a fit): trust it less.
      rho = 0;
    end
    decrease = (cost - trial.cost) / cost;
    run.decrease(end + 1) = decrease;
    cameras = trial.cameras;
    points = trial.points;
    if problem.lens.estimated
      % The plug-ins take the lens at the present estimate.
      problem.popts.distortion = trial.distortion;
      problem.fopts.distortion = trial.distortion;
    end
    cost = trial.cost;
    plain = trial.plain;
    s = trial.s;
    lambda = max(lambda * max(1 / 3, 1 - (2 * rho - 1) ^ 3), 1e-16);
    nu = 2;
  else
    lambda = lambda * nu;
    nu = 2 * nu;
    run.decrease(end + 1) = 0;
  end
  run.tail(end + 1) = tail_of(problem, s);
  step = trial.step;
  clear trial;

  history(end + 1) = entry(iteration, cost, plain, used, accepted, start, problem.nobs); %#ok<AGROW>
  if opts.Verbose
    ba_print(problem, history, run);
  end
  if ~isempty(opts.OutputFcn) && ba_output_fcn(opts.OutputFcn, history(end))
    run.stop_reason = 'stopped by output function';
    break;
  end
  % A small decrease or step is convergence only when the step taken was
  % about the model's own (damping at most the curvature itself): under
  % heavy damping every step is small, wherever it is, and a rejected step
  % moved nothing.
  converging = accepted && used <= 1;
  if accepted && (cost == 0 || (converging && decrease < opts.FunctionTolerance))
    run.stop_reason = 'function tolerance';
    break;
  end
  if converging && step <= opts.StepTolerance * (scale + opts.StepTolerance)
    run.stop_reason = 'step tolerance';
    break;
  end
  if lambda > 1e32
    run.stop_reason = 'damping too large';
    break;
  end
  if accepted
    scale = parameter_norm(problem, cameras, points);
    relinearize = true;
  end
end
clear sys s;

[cameras, points] = ba_ungauge(problem, cameras, points);
if isempty(run.factorisation)
  run.factorisation = 'none';
end
run.history = history;
run.plain = plain;
run.phase = phase;
[info, errors] = ba_report(problem, run, cameras, points);
end

function n = parameter_norm(problem, cameras, points)
% The size of what moves, which the step tolerance is relative to.
k = [];
if problem.lens.estimated
  k = problem.popts.distortion;
end
n = ba_norm(cameras, points, k);
end

function f = tail_of(problem, s)
% The fraction of the observations beyond the loss's scale, where it no
% longer counts them as least squares would (NaN without a loss).
f = NaN;
if ~isempty(s)
  f = sum(s > problem.loss_scale ^ 2) / numel(s);
end
end

function h = entry(iteration, cost, plain, damping, accepted, start, nobs)
% One entry of the history, as the OutputFcn sees it.
h = struct('iteration', iteration, 'cost', cost, 'rms', sqrt(2 * plain / nobs), ...
           'damping', damping, 'accepted', accepted, 'seconds', toc(start));
end
