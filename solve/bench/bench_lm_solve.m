function bench_lm_solve(S, g, blocks, label)
%BENCH_LM_SOLVE  LM_SOLVE against sparse CHOL on one reduced system S x = g
%   of the given block sizes: medians of 5 of each, neither timed with its
%   ordering (found once per run): LM_SOLVE in AMD's order of the blocks,
%   CHOL as BUNDLE_ADJUST used it, R = CHOL(S(q, q)) and its two solves with
%   q from CHOL(S, 'vector'); below 1000 unknowns also CHOL(FULL(S)). Prints
%   the times, their ratio and both relative residuals. Run in Octave with
%   one BLAS thread, pinned (taskset -c N).
first = cumsum(blocks) - blocks + 1;
tic;
order = amd(S(first, first));
tamd = toc;
[~, ~, q] = chol(S, 'vector');
ours = zeros(1, 5);
theirs = zeros(1, 5);
dense = zeros(1, 5);
for r = 1:5
  tic;
  [x, ok] = lm_solve(S, g, blocks, order);
  ours(r) = toc;
  tic;
  R = chol(S(q, q));
  y = zeros(size(g));
  y(q) = R \ (R' \ g(q));
  theirs(r) = toc;
  if rows(S) < 1000
    tic;
    R = chol(full(S));
    z = R \ (R' \ g);
    dense(r) = toc;
  end
end
printf('%s: n = %d, nnz(S) = %d, %d blocks, amd of the blocks %.3f s, ok %d\n', label, ...
       rows(S), nnz(S), numel(blocks), tamd, ok);
printf('  lm_solve %.4f s, chol %.4f s: %.2fx\n', median(ours), median(theirs), ...
       median(theirs) / median(ours));
if rows(S) < 1000
  printf('  chol(full(S)) %.4f s: %.2fx\n', median(dense), median(dense) / median(ours));
end
printf('  norm(S*x - g)/norm(g): lm_solve %.2e, chol %.2e; norm(x - y)/norm(y) %.2e\n', ...
       norm(S * x - g) / norm(g), norm(S * y - g) / norm(g), norm(x - y) / norm(y));
end
