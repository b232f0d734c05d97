function [x, ok, how, ordering] = ba_solve(S, g, ordering)
%BA_SOLVE  S x = g by the Cholesky factor of S, full or sparse with a
%   fill-reducing ordering (HOW, from BA_FACTORISATION); OK is false when S
%   is not positive definite. The structure of S, and so the choice and the
%   ordering, is the same at every step of a run: ORDERING, returned by an
%   earlier call ([] for none), is reused, which gives the same factor to
%   the last bit without analysing the structure again (measured: a sixth
%   of the sparse factorisation of a 10^6-observation scene). In MATLAB the
%   BLAS runs it on one thread, so that its bits do not depend on the
%   thread count (see BA_BLAS); the count is restored after.
if ~exist('OCTAVE_VERSION', 'builtin')
  old = maxNumCompThreads(1);
  restore = onCleanup(@() maxNumCompThreads(old));
end
how = ba_factorisation(S);
x = [];
if strcmp(how, 'full')
  [R, p] = chol(full(S));
  ok = p == 0;
  if ok
    x = R \ (R' \ g);
  end
  return;
end
if isempty(ordering)
  [R, p, ordering] = chol(S, 'vector');
  if p ~= 0
    ordering = [];
  end
else
  [R, p] = chol(S(ordering, ordering));
end
ok = p == 0;
if ok
  x = zeros(size(g));
  x(ordering) = R \ (R' \ g(ordering));
end
end
