function [x, ok] = ba_solve_blocks(A, b)
%BA_SOLVE_BLOCKS  Each block's own system A_k x_k = b_k (A one block per
%   column, N*N x M, read by its upper triangle; B N x M) by the block's
%   Cholesky factor, all M blocks side by side; OK is false when a block is
%   not positive definite. Unknowns with a unit pivot and no coupling and
%   right-hand side get exactly 0.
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
