function [x, ok] = ba_solve(S, g, how)
%BA_SOLVE  S x = g by the Cholesky factor of S, full or sparse with a
%   fill-reducing ordering (HOW); OK is false when S is not positive
%   definite. In MATLAB the BLAS runs it on one thread, so that its bits do
%   not depend on the thread count (see BA_BLAS); the count is restored
%   after.
if ~exist('OCTAVE_VERSION', 'builtin')
  old = maxNumCompThreads(1);
  restore = onCleanup(@() maxNumCompThreads(old));
end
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
