function [cameras, points, info] = bundle_adjust(calib, cameras, points, measured, visible, varargin)
%BUNDLE_ADJUST  Refine cameras and points by sparse Levenberg-Marquardt.
%   [CAMERAS, POINTS, INFO] = BUNDLE_ADJUST(CALIB, CAMERAS, POINTS, MEASURED,
%   VISIBLE) minimises the cost 1/2 * sum of squared reprojection errors over
%   the observed pairs by moving every camera parameter and every point. The
%   arguments are those of LM_LINEARIZE:
%     CALIB     4 x NCAMS        fx, fy, cx, cy per camera
%     CAMERAS   D x NCAMS        rotation vector, translation, D - 6 intrinsics
%                                (6 <= D <= 10; D = 7: one focal length)
%     POINTS    3 x NPTS         world points
%     MEASURED  2 x NPTS x NCAMS measured image points
%     VISIBLE   NPTS x NCAMS     0 = not observed, anything else = observed
%
%   [...] = BUNDLE_ADJUST(..., NAME, VALUE, ...) with the options
%     'MaxIterations'      iteration cap, rejected steps included (50)
%     'FunctionTolerance'  stop when an accepted step lowers the cost by less
%                          than this fraction of it (1e-6)
%     'StepTolerance'      stop when |step| <= tol * (|parameters| + tol) (1e-8)
%     'InitialDamping'     initial damping lambda (1e-4)
%     'Verbose'            print one line per iteration (false)
%
%   Each iteration calls LM_LINEARIZE (after an accepted step), damps the
%   blocks by their diagonals (U + lambda*diag(U), V + lambda*diag(V)),
%   eliminates the points into the sparse reduced camera system
%     S = blockdiag(U*) - sum_j Y_j W_j',  Y_ij = W_ij * inv(V*_j),
%     S * da = eA - sum_j Y_ij * eB_j,
%   solves it by a Cholesky factorisation (more damping when it is not
%   positive definite), and calls LM_UPDATE for the point steps and the new
%   projections. A step is kept when it lowers the cost; the damping follows
%   the ratio of the actual to the predicted decrease.
%
%   Below a rotation angle of 1e-6 the camera model takes the identity and a
%   camera there gets no rotation derivative. When a camera is near that,
%   the whole scene is first turned by a fixed rotation Q (each camera's
%   rotation becomes R*Q, each point Q'*X: no projection changes) chosen to
%   keep every camera well away from it; the result is turned back.
%
%   INFO has the history, one entry per iteration (entry 1 = the start):
%   iteration, cost, rms (pixels, per observation), damping, accepted,
%   seconds (since the start); and iterations, initial_cost, final_cost,
%   initial_rms, final_rms, observations, behind (observations whose point
%   lies behind its camera or on its principal plane at the start), gauge (Q)
%   and stop_reason.
%
%   Example:
%     [calib, cameras, points, measured, visible] = ...
%         read_bal('data/problem-49-7776-pre.txt.bz2');
%     [cameras, points, info] = bundle_adjust(calib, cameras, points, ...
%         measured, visible, 'Verbose', true);
%     info.final_cost   % about 14923
%
%   See also: LM_LINEARIZE, LM_UPDATE, READ_BAL, RODRIGUES.

opts = parse_options(varargin);
[ncams, npts, d] = check_problem(calib, cameras, points, measured, visible);
start = tic;

% Observed pairs: linear index j + npts*(i - 1), with their point and camera.
pair = find(reshape(visible, [], 1) ~= 0);
nobs = numel(pair);
if nobs == 0
  error('bundle_adjust:noObservations', 'bundle_adjust: VISIBLE marks no observed pair');
end
[pt, cam] = ind2sub([npts, ncams], pair);
target = reshape(measured, 2, []);
target = target(:, pair);

behind = count_behind(cameras, points, pt, cam);
if behind > 0
  warning('bundle_adjust:behindCamera', ...
          ['bundle_adjust: %d of %d observations have their point behind the camera ' ...
           'or on its principal plane'], behind, nobs);
end

[Q, cameras, points] = apply_gauge(cameras, points);

% Index patterns of the sparse matrices, fixed for the whole run.
[Ur, Uc] = ndgrid(1:d, 1:d);
Urow = Ur(:) + d * (0:ncams - 1);
Ucol = Uc(:) + d * (0:ncams - 1);
Wrow = (1:d)' + zeros(1, 3) + reshape(d * (cam - 1), 1, 1, []);
Wcol = zeros(d, 1) + (1:3) + reshape(3 * (pt - 1), 1, 1, []);
Udiag = (1:d) + d * (0:d - 1);
Vdiag = [1 5 9];

lambda = opts.InitialDamping;
nu = 2;
[X, U, V, W, eA, eB] = linearize(calib, cameras, points, measured, visible);
cost = half_squares(target, X(:, pair));
check_cost(cost, target, X(:, pair), pt, cam, 0);

history = struct('iteration', 0, 'cost', cost, 'rms', rms_of(cost, nobs), ...
                 'damping', NaN, 'accepted', true, 'seconds', toc(start));
if opts.Verbose
  fprintf('%5s %15s %12s %10s %9s %9s\n', 'iter', 'cost', 'rms (px)', 'damping', 'step', 'time (s)');
  print_line(history(1));
end

stop_reason = 'maximum iterations';
scale = sqrt(sum(cameras(:) .^ 2) + sum(points(:) .^ 2));
for iteration = 1:opts.MaxIterations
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

  [Vinv, ok] = inverse_spd3(Vstar);
  if ok
    % Reduced camera system over the observed pairs only.
    Wobs = reshape(W, d, 3, []);
    Wobs = Wobs(:, :, pair);
    Vo = reshape(Vinv(:, pt), 3, 3, []);
    Y = Wobs(:, 1, :) .* Vo(1, :, :) + Wobs(:, 2, :) .* Vo(2, :, :) + ...
        Wobs(:, 3, :) .* Vo(3, :, :);
    Ysp = sparse(Wrow(:), Wcol(:), Y(:), d * ncams, 3 * npts);
    Wsp = sparse(Wrow(:), Wcol(:), Wobs(:), d * ncams, 3 * npts);
    S = sparse(Urow(:), Ucol(:), Ustar(:), d * ncams, d * ncams) - Ysp * Wsp';
    S = (S + S') / 2;
    rhs = reshape(eA, [], 1) - Ysp * reshape(eB, [], 1);
    [R, p, P] = chol(S);
    ok = p == 0;
  end

  if ok
    da = P * (R \ (R' \ (P' * rhs)));
    da = reshape(da, d, ncams);
    [db, cameras_new, points_new, X_new] = lm_update(W, da, eB, reshape(Vinv, 3, 3, npts), ...
                                                     calib, cameras, points, measured, visible);
    cost_new = half_squares(target, X_new(:, pair));
    check_cost(cost_new, target, X_new(:, pair), pt, cam, iteration);

    % Decrease the damped linear model predicts: (delta'*g + lambda*delta'*D*delta) / 2.
    predicted = (da(:)' * eA(:) + db(:)' * eB(:) + ...
                 lambda * (sum(dU(:) .* da(:) .^ 2) + sum(dV(:) .* db(:) .^ 2))) / 2;
    step = sqrt(sum(da(:) .^ 2) + sum(db(:) .^ 2));
    accepted = cost_new < cost;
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
    scale = sqrt(sum(cameras(:) .^ 2) + sum(points(:) .^ 2));
    [X, U, V, W, eA, eB] = linearize(calib, cameras, points, measured, visible);
  end
end

[cameras, points] = undo_gauge(Q, cameras, points);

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
end

% ---------------------------------------------------------------------------

function opts = parse_options(args)
opts = struct('MaxIterations', 50, 'FunctionTolerance', 1e-6, 'StepTolerance', 1e-8, ...
              'InitialDamping', 1e-4, 'Verbose', false);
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
      good = isnumeric(value) && isscalar(value) && value >= 0 && value == round(value);
      what = 'a whole number, at least 0';
    case 'Verbose'
      good = (islogical(value) || isnumeric(value)) && isscalar(value);
      what = 'true or false';
      value = good && logical(value);
    otherwise
      good = isnumeric(value) && isscalar(value) && isreal(value) && value >= 0 && isfinite(value);
      what = 'a finite number, at least 0';
  end
  if ~good
    error('bundle_adjust:badOption', 'bundle_adjust: option %s must be %s', name, what);
  end
  opts.(name) = double(value);
end
opts.Verbose = logical(opts.Verbose);
if opts.InitialDamping <= 0
  error('bundle_adjust:badOption', 'bundle_adjust: option InitialDamping must be above 0');
end
end

function [ncams, npts, d] = check_problem(calib, cameras, points, measured, visible)
args = {calib, cameras, points, measured, visible};
argnames = {'CALIB', 'CAMERAS', 'POINTS', 'MEASURED', 'VISIBLE'};
for k = 1:5
  a = args{k};
  if ~(isa(a, 'double') && isreal(a) && ~issparse(a))
    error('bundle_adjust:notRealDouble', ...
          'bundle_adjust: %s must be a real full double array, got %s', argnames{k}, class(a));
  end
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
if size(measured, 1) ~= 2 || numel(measured) ~= 2 * npts * ncams
  error('bundle_adjust:badMeasured', ...
        'bundle_adjust: MEASURED must be 2 x %d x %d (NPTS x NCAMS), got %s', npts, ncams, ...
        size_text(measured));
end
if numel(visible) ~= npts * ncams || size(visible, 1) ~= npts
  error('bundle_adjust:badVisible', 'bundle_adjust: VISIBLE must be %d x %d (NPTS x NCAMS), got %s', ...
        npts, ncams, size_text(visible));
end
if ~all(isfinite(calib(:))) || ~all(isfinite(cameras(:))) || ~all(isfinite(points(:)))
  error('bundle_adjust:notFinite', 'bundle_adjust: CALIB, CAMERAS and POINTS must be finite');
end
end

function t = size_text(a)
t = sprintf('%d x ', size(a));
t = t(1:end - 3);
end

function [X, U, V, W, eA, eB] = linearize(calib, cameras, points, measured, visible)
% A, B and e are not needed here: the blocks carry what the step uses.
[X, ~, ~, ~, U, V, W, eA, eB] = lm_linearize(calib, cameras, points, measured, visible);
X = reshape(X, 2, []);
end

function c = half_squares(target, X)
r = target - X;
c = sum(r(:) .^ 2) / 2;
end

function r = rms_of(cost, nobs)
r = sqrt(2 * cost / nobs);
end

function check_cost(cost, target, X, pt, cam, iteration)
if isfinite(cost)
  return;
end
bad = find(~all(isfinite(target - X), 1));
cams = unique(cam(bad))';
pts = unique(pt(bad))';
if iteration == 0
  when = 'at the start';
else
  when = sprintf('after the step of iteration %d', iteration);
end
shown = min(numel(bad), 10);
pairs = sprintf('(camera %d, point %d) ', [cam(bad(1:shown))'; pt(bad(1:shown))']);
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
% Depth of each observed point: third row of R times the point, plus t_z.
r3 = reshape(R(3, :, :), 3, []);
depth = sum(r3(:, cam) .* points(:, pt), 1) + cameras(6, cam);
n = nnz(depth <= 0);
end

function [Vinv, ok] = inverse_spd3(V)
% Inverses of symmetric 3 x 3 blocks (9 x n, column-major) by their Cholesky
% factors; ok is false when a block is not positive definite.
a11 = V(1, :); a21 = V(2, :); a31 = V(3, :);
a22 = V(5, :); a32 = V(6, :); a33 = V(9, :);
l11 = sqrt(a11);
l21 = a21 ./ l11;
l31 = a31 ./ l11;
p22 = a22 - l21 .^ 2;
l22 = sqrt(p22);
l32 = (a32 - l31 .* l21) ./ l22;
p33 = a33 - l31 .^ 2 - l32 .^ 2;
l33 = sqrt(p33);
ok = all(a11 > 0 & p22 > 0 & p33 > 0);
% M = inv(L), lower triangular; inv(V) = M' * M.
m11 = 1 ./ l11;
m22 = 1 ./ l22;
m33 = 1 ./ l33;
m21 = -l21 .* m11 ./ l22;
m32 = -l32 .* m22 ./ l33;
m31 = -(l31 .* m11 + l32 .* m21) ./ l33;
v11 = m11 .^ 2 + m21 .^ 2 + m31 .^ 2;
v21 = m21 .* m22 + m31 .* m32;
v31 = m31 .* m33;
v22 = m22 .^ 2 + m32 .^ 2;
v32 = m32 .* m33;
v33 = m33 .^ 2;
Vinv = [v11; v21; v31; v21; v22; v32; v31; v32; v33];
ok = ok && all(isfinite(Vinv(:)));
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
