function [x, ok, how, ordering] = ba_solve(S, g, problem)
%BA_SOLVE  S x = g by the Cholesky factor of S, full or sparse (HOW, from
%   BA_FACTORISATION); OK is false when S is not positive definite. A full
%   S goes to CHOL, whose BLAS runs on one thread in MATLAB so that its bits
%   do not depend on the thread count (see BA_BLAS; the count is restored
%   after). A sparse one goes to LM_SOLVE, whose block Cholesky works on
%   the dense blocks of the reduced layout (REDUCED_BLOCKS) in ORDERING, a
%   fill-reducing order of the blocks: AMD of the pattern with one entry
%   per block. The structure of S is the same at every step of a run, so
%   an ORDERING of an earlier call (PROBLEM.ordering, [] for none) is
%   reused.
how = ba_factorisation(S);
ordering = problem.ordering;
x = [];
if strcmp(how, 'full')
  if ~exist('OCTAVE_VERSION', 'builtin')
    old = maxNumCompThreads(1);
    restore = onCleanup(@() maxNumCompThreads(old));
  end
  [R, p] = chol(full(S));
  ok = p == 0;
  if ok
    x = R \ (R' \ g);
  end
  return;
end
blocks = reduced_blocks(problem, numel(g));
if isempty(ordering)
  first = cumsum(blocks) - blocks + 1;
  ordering = amd(S(first, first));
end
try
  [x, ok] = lm_solve(S, g, blocks, ordering);
catch err
  % An entry that is not finite (a linearisation that overflowed) leaves
  % no step to take: the damping goes up, as for a factor that fails.
  if ~strcmp(err.identifier, 'lm_solve:notFinite')
    rethrow(err);
  end
  x = [];
  ok = false;
end
end

function blocks = reduced_blocks(problem, n)
% The blocks of the reduced system as LM_REDUCE lays it out: one of P rows
% per camera (points eliminated) or of 3 per point (cameras eliminated);
% with shared intrinsics groups, 6 pose rows per camera or 3 per point,
% then P - 6 rows per group.
if strcmp(problem.side, 'points')
  b = problem.p;
  count = problem.ncams;
  kept = 6;
else
  b = 3;
  count = problem.npts;
  kept = 3;
end
if n == b * count
  blocks = repmat(b, 1, count);
else
  blocks = [repmat(kept, 1, count), repmat(problem.p - 6, 1, problem.lens.ngroups)];
end
end
