function octave_bench(problem, reps, warmup)
%OCTAVE_BENCH  lm_linearize in GNU Octave against the host's floor and plain Octave.
%   OCTAVE_BENCH(PROBLEM, REPS) reads the BAL problem PROBLEM with READ_BAL
%   (d = 7), checks that the three callers below compute the same
%   linearisation, then times, in rounds that run each once:
%     lm_linearize          the whole plug-in call, nine results
%     floor_mex             a MEX file that only creates and returns nine
%                           zero-filled results of the same shapes: the
%                           host's floor for such a call
%     zeros                 the same nine arrays made by Octave itself
%     linearize_vectorised  the same linearisation in vectorised Octave,
%                           over the observed pairs only
%   and prints medians over REPS rounds (default 11, after 2 warm-up rounds)
%   and their ratios. Results are cleared after each timed call, outside the
%   timing. Run through run-octave-bench, which puts the MEX files on the
%   path.
%
%   See also: LM_LINEARIZE, LINEARIZE_VECTORISED, READ_BAL.

if nargin < 2
  reps = 11;
end
if nargin < 3
  warmup = 2;
end

[calib, cameras, points, measured, visible] = read_bal(problem, 7);
[d, ncams] = size(cameras);
npts = size(points, 2);
nobs = nnz(visible);
ngrid = npts * ncams;
args = {calib, cameras, points, measured, visible};
printf('problem %s\n  %d cameras, %d points, %d observations (%d grid pairs), d = %d\n', ...
       problem, ncams, npts, nobs, ngrid, d);
printf('  GNU Octave %s; medians of %d rounds after %d warm-up rounds; each round runs every case once\n', ...
       version(), reps, warmup);
if ~isempty(getenv('GLIBC_TUNABLES'))
  printf('  GLIBC_TUNABLES=%s\n', getenv('GLIBC_TUNABLES'));
end
printf('\n');

% --- The same linearisation? The plug-in's entries at the observed pairs
% against the vectorised version's, and the initial cost.
[X, A, B, e, U, V, W, eA, eB] = lm_linearize(args{:});
cost = 0.5 * sum(e(:) .^ 2);
[Xv, Av, Bv, ev, Uv, Vv, Wv, eAv, eBv] = linearize_vectorised(args{:});
pair = find(visible(:) ~= 0)';
at = @(M, rows) reshape(M, rows, [])(:, pair);
ref = {at(X, 2), at(A, 2 * d), at(B, 6), at(e, 2), U, V, at(W, 3 * d), eA, eB};
got = {Xv, Av, Bv, ev, Uv, Vv, Wv, eAv, eBv};
diffs = cellfun(@max_diff, ref, got);
same = cellfun(@(a, b) isequal(typecast(a(:), 'uint64'), typecast(b(:), 'uint64')), ref, got);
% Unobserved pairs: the measurement in X, zero blocks.
rest = setdiff(1:ngrid, pair);
Xm = reshape(measured, 2, []);
others_ok = isequal(reshape(X, 2, [])(:, rest), Xm(:, rest)) && ...
            ~any(reshape(A, 2 * d, [])(:, rest)(:)) && ~any(reshape(W, 3 * d, [])(:, rest)(:));
printf('same linearisation: 1/2 sum e^2 = %.4f (lm_linearize), %.4f (vectorised Octave)\n', ...
       cost, 0.5 * sum(ev(:) .^ 2));
names = {'X', 'A', 'B', 'e', 'U', 'V', 'W', 'eA', 'eB'};
if all(diffs == 0) && all(same)
  printf('  all nine results identical bit for bit at the observed pairs\n');
elseif all(diffs == 0)
  printf('  all nine results equal at the observed pairs (zeros of either sign)\n');
else
  printf('  largest difference at the observed pairs, relative to the largest entry:');
  printf(' %s %.2g', [names; num2cell(diffs)]{:});
  printf('\n');
end
if ~others_ok
  printf('  WARNING: an unobserved pair is not the measurement with zero blocks\n');
end
printf('\n');
clear X A B e U V W eA eB Xv Av Bv ev Uv Vv Wv eAv eBv Xm ref got

% --- Timing, in rounds.
cases = {'lm_linearize (whole call)', @lm_linearize
         'floor_mex (create nine results)', @floor_mex
         'zeros (the nine arrays, in Octave)', @(varargin) native_zeros(d, ncams, npts)
         'linearize_vectorised (plain Octave)', @linearize_vectorised};
ncases = rows(cases);
seconds = zeros(reps, ncases);
out = cell(1, 9);
for r = 1:warmup + reps
  for c = 1:ncases
    f = cases{c, 2};
    t0 = tic;
    [out{:}] = f(args{:});
    s = toc(t0);
    out = cell(1, 9);
    if r > warmup
      seconds(r - warmup, c) = s;
    end
  end
end
med = median(seconds, 1);

printf('  %-40s %10s %10s %10s   %s\n', '', 'median ms', 'us / obs', 'ns / pair', '[fastest .. slowest ms]');
for c = 1:ncases
  printf('  %-40s %10.2f %10.3f %10.1f   [%.2f .. %.2f]\n', cases{c, 1}, 1e3 * med(c), ...
         1e6 * med(c) / nobs, 1e9 * med(c) / ngrid, 1e3 * min(seconds(:, c)), 1e3 * max(seconds(:, c)));
end

ratio = @(a, b) [med(a) / med(b), median(seconds(:, a) ./ seconds(:, b))];
printf('\nratios%65s %10s\n', 'of medians', 'per round');
r = ratio(1, 2);
printf('  %-58s %10.2f %10.2f   (target <= 1.15: %s)\n', 'lm_linearize / floor_mex', r, ...
       ifelse_str(r(1) <= 1.15, 'met', 'NOT met'));
r = ratio(1, 4);
printf('  %-58s %10.2f %10.2f\n', 'lm_linearize / linearize_vectorised', r);
r = ratio(2, 3);
printf('  %-58s %10.2f %10.2f\n', 'floor_mex / zeros (what the MEX interface adds)', r);
printf('  %-58s %10.0f%%\n', 'share of the lm_linearize call that is result creation', ...
       100 * med(2) / med(1));
end

% Largest absolute difference relative to the largest entry of the reference.
function r = max_diff(ref, other)
scale = max(abs(ref(:)));
if scale == 0
  scale = 1;
end
r = max(abs(ref(:) - other(:))) / scale;
end

function varargout = native_zeros(d, ncams, npts)
varargout = {zeros(2, npts, ncams), zeros(2, d, npts, ncams), zeros(2, 3, npts, ncams), ...
             zeros(2, npts, ncams), zeros(d, d, ncams), zeros(3, 3, npts), ...
             zeros(d, 3, npts, ncams), zeros(d, ncams), zeros(3, npts)};
end

function s = ifelse_str(cond, a, b)
if cond
  s = a;
else
  s = b;
end
end
