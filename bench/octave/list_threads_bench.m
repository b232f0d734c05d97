function list_threads_bench(problem, side, threads, reps, warmup)
%LIST_THREADS_BENCH  The list plug-ins' whole calls in GNU Octave at several thread counts.
%   LIST_THREADS_BENCH(PROBLEM, SIDE, THREADS, REPS) reads the BAL problem
%   PROBLEM as an observation list (READ_BAL, d = 7), sorts it by camera,
%   then point, as BUNDLE_ADJUST does, and sets up one step of it: an exact
%   linearisation, U and V damped by 1e-4 of their diagonals (BUNDLE_ADJUST's
%   initial damping), the reduced system with SIDE ('points' or 'cameras')
%   eliminated and the Jacobi step g ./ diag(S) as the solved increment.
%   Then, in rounds that run each case once, it times at each thread count
%   of THREADS (a vector; default [1 2 4 8 nproc]) the calls BUNDLE_ADJUST
%   makes, with the results it asks for:
%     lm_linearize_obs   [e, U, V, W, eA, eB], exact derivatives
%     lm_schur           [S, g, inverses, ok]
%     lm_update_obs      [solved, cameras_new, points_new, X_new]
%   and the same step by the two calls that take it without any
%   per-observation array through the host:
%     lm_reduce          [S, g, inverses, ok, cost, plain, dU, dV, eA, eB]
%     lm_step            [solved, cameras_new, points_new, cost, plain]
%   (the three calls and the two in rounds of their own) and, once per
%   round of the three, zeros of the same sizes as lm_linearize_obs's
%   six results (Octave's own creation of that much storage). Prints medians
%   over REPS rounds (default 5, after WARMUP = 1 warm-up rounds) in ms and the
%   parallel efficiency T1 / (N TN). Results are cleared after each call,
%   outside the timing. Run by bench/compare/run-list-bench.
%
%   See also: LM_LINEARIZE_OBS, LM_SCHUR, LM_UPDATE_OBS, BUNDLE_ADJUST.

if nargin < 3 || isempty(threads)
  threads = unique([1 2 4 8 nproc()]);
end
if nargin < 4 || isempty(reps)
  reps = 5;
end
if nargin < 5 || isempty(warmup)
  warmup = 1;
end

[calib, cameras, points, obs, cam, pt] = read_bal(problem, 7, 'list');
[d, ncams] = size(cameras);
npts = size(points, 2);
nobs = numel(cam);
key = pt + npts * (cam - 1);
[~, order] = sort(key);
obs = obs(:, order);
cam = cam(order);
pt = pt(order);
clear key order;

% One step's arguments.
every = struct('derivatives', 'exact', 'threads', nproc());
[e, U, V, W, eA, eB] = lm_linearize_obs(calib, cameras, points, obs, cam, pt, every);
clear e;
lambda = 1e-4;
Ustar = reshape(U, d * d, ncams);
Udiag = (1:d) + d * (0:d - 1);
Ustar(Udiag, :) = Ustar(Udiag, :) + lambda * min(max(Ustar(Udiag, :), 1e-6), 1e32);
Ustar = reshape(Ustar, d, d, ncams);
Vstar = reshape(V, 9, npts);
Vstar([1 5 9], :) = Vstar([1 5 9], :) + lambda * min(max(Vstar([1 5 9], :), 1e-6), 1e32);
Vstar = reshape(Vstar, 3, 3, npts);
clear U V;
[S, g, inverses, ok] = lm_schur(Ustar, Vstar, W, eA, eB, cam, pt, side, every);
if ~ok
  error('list_threads_bench: a damped block is not positive definite');
end
x = g ./ full(diag(S));
clear S g;
if strcmp(side, 'points')
  given = reshape(x, d, ncams);
  residual = eB;
else
  given = reshape(x, 3, npts);
  residual = eA;
end

printf('== %s in GNU Octave %s\n  %d cameras x %d points, %d observations; ''%s'' eliminated; medians of %d rounds after %d warm-up rounds\n', ...
       problem, version(), ncams, npts, nobs, side, reps, warmup);
tunables = getenv('GLIBC_TUNABLES');
if isempty(tunables)
  tunables = '(not set)';
end
printf('  GLIBC_TUNABLES %s\n', tunables);

nt = numel(threads);
names = {'lm_linearize_obs exact', sprintf('lm_schur ''%s''', side), ...
         sprintf('lm_update_obs ''%s''', side), sprintf('lm_reduce ''%s''', side), ...
         sprintf('lm_step ''%s''', side)};
seconds = zeros(numel(names), nt, reps);
floor_seconds = zeros(1, reps);
% The three-call step and the fused one in rounds of their own, as a solve
% runs one or the other: a call that follows the other way's calls meets
% the memory they freed.
for round = 1:(warmup + reps)
  for t = 1:nt
    opts = struct('derivatives', 'exact', 'threads', threads(t));
    clock = tic;
    [e, U, V, W2, eA2, eB2] = lm_linearize_obs(calib, cameras, points, obs, cam, pt, opts);
    s1 = toc(clock);
    clear e U V W2 eA2 eB2;
    clock = tic;
    [S, g, inv2, ok] = lm_schur(Ustar, Vstar, W, eA, eB, cam, pt, side, opts);
    s2 = toc(clock);
    clear S g inv2 ok;
    clock = tic;
    [solved, cameras_new, points_new, X_new] = lm_update_obs(W, given, residual, inverses, calib, ...
                                                             cameras, points, obs, cam, pt, side, opts);
    s3 = toc(clock);
    clear solved cameras_new points_new X_new;
    if round > warmup
      seconds(1:3, t, round - warmup) = [s1; s2; s3];
    end
  end
  % Octave's own creation of as much storage as lm_linearize_obs's results,
  % zero-filled.
  clock = tic;
  z = {zeros(2, nobs), zeros(d, d, ncams), zeros(3, 3, npts), zeros(d, 3, nobs), ...
       zeros(d, ncams), zeros(3, npts)};
  sz = toc(clock);
  clear z;
  if round > warmup
    floor_seconds(round - warmup) = sz;
  end
end
for round = 1:(warmup + reps)
  for t = 1:nt
    opts = struct('derivatives', 'exact', 'threads', threads(t));
    clock = tic;
    [S, g, inv2, ok, cost, plain, dU, dV, eA2, eB2] = lm_reduce(calib, cameras, points, obs, ...
                                                                cam, pt, lambda, side, opts);
    s4 = toc(clock);
    clear S g inv2 ok cost plain dU dV eA2 eB2;
    clock = tic;
    [solved, cameras_new, points_new, cost, plain] = lm_step(calib, cameras, points, obs, cam, ...
                                                             pt, given, residual, inverses, side, opts);
    s5 = toc(clock);
    clear solved cameras_new points_new cost plain;
    if round > warmup
      seconds(4:5, t, round - warmup) = [s4; s5];
    end
  end
end

m = median(seconds, 3);
printf('  %-34s', 'threads:');
printf(' %13d', threads);
printf('\n  %-34s', '');
printf(' %13s', repmat({'ms   eff'}, 1, nt){:});
printf('\n');
for p = 1:numel(names)
  printf('  %-34s', [names{p} ', whole call']);
  for t = 1:nt
    printf(' %8.2f %3.0f%%', 1e3 * m(p, t), 100 * m(p, 1) / (threads(t) * m(p, t)));
  end
  printf('\n');
end
printf('  %-34s', 'the three calls of one step');
for t = 1:nt
  printf(' %8.2f %3.0f%%', 1e3 * sum(m(1:3, t)), 100 * sum(m(1:3, 1)) / (threads(t) * sum(m(1:3, t))));
end
printf('\n  %-34s', 'the two calls of lm_reduce, lm_step');
for t = 1:nt
  printf(' %8.2f %3.0f%%', 1e3 * sum(m(4:5, t)), 100 * sum(m(4:5, 1)) / (threads(t) * sum(m(4:5, t))));
end
printf('\n  zeros of lm_linearize_obs''s 6 results: %.2f ms\n', 1e3 * median(floor_seconds));
end
