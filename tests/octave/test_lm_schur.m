% Tests of the Octave build of lm_schur (build/octave/lm_schur.mex), run by
% `test test_lm_schur`.

%!function [U, V, W, eA, eB, cam, pt] = scene (d, ncams, npts, seed)
%! % A random list from a random Jacobian: U = sum A'A + I, V = sum B'B + I,
%! % W = A'B. Every point but the last is seen by 1 to 4 cameras, one pair
%! % twice; the last camera sees nothing; the list is shuffled.
%! rand ('state', seed);
%! cam = []; pt = [];
%! for j = 1:npts - 1
%!   c = randperm (ncams - 1, 1 + floor (rand * min (4, ncams - 1)));
%!   cam = [cam c]; pt = [pt j * ones(1, numel (c))];
%! end
%! cam(end + 1) = cam(1); pt(end + 1) = pt(1);
%! order = randperm (numel (cam));
%! cam = cam(order); pt = pt(order);
%! nobs = numel (cam);
%! U = repmat (eye (d), [1 1 ncams]); V = repmat (eye (3), [1 1 npts]);
%! W = zeros (d, 3, nobs);
%! for k = 1:nobs
%!   A = rand (2, d) - 0.5; B = rand (2, 3) - 0.5;
%!   U(:, :, cam(k)) += A' * A;
%!   V(:, :, pt(k)) += B' * B;
%!   W(:, :, k) = A' * B;
%! end
%! eA = rand (d, ncams) - 0.5; eB = rand (3, npts) - 0.5;

%!function [H, r] = whole_system (U, V, W, eA, eB, cam, pt)
%! % The damped normal equations before any elimination: cameras first.
%! [d, ~, ncams] = size (U); npts = size (V, 3);
%! n = d * ncams;
%! H = zeros (n + 3 * npts);
%! for i = 1:ncams
%!   H(d * (i - 1) + (1:d), d * (i - 1) + (1:d)) = U(:, :, i);
%! end
%! for j = 1:npts
%!   H(n + 3 * (j - 1) + (1:3), n + 3 * (j - 1) + (1:3)) = V(:, :, j);
%! end
%! for k = 1:numel (cam)
%!   rows = d * (cam(k) - 1) + (1:d); cols = n + 3 * (pt(k) - 1) + (1:3);
%!   H(rows, cols) += W(:, :, k);
%!   H(cols, rows) += W(:, :, k)';
%! end
%! r = [eA(:); eB(:)];

%!function [S, g, pattern] = dense_reduction (U, V, W, eA, eB, cam, pt, cameras)
%! % The reduced system from its formulas, seen from the kept side: C_k is
%! % W_k (points eliminated) or W_k' (cameras eliminated).
%! d = rows (W);
%! if cameras
%!   K = V; E = U; eK = eB; eE = eA; kept = pt; elim = cam; p = 3; q = d;
%!   C = @(k) W(:, :, k)';
%! else
%!   K = U; E = V; eK = eA; eE = eB; kept = cam; elim = pt; p = d; q = 3;
%!   C = @(k) W(:, :, k);
%! end
%! nkept = size (K, 3);
%! S = zeros (p * nkept); pattern = eye (nkept);
%! for c = 1:nkept
%!   S(p * (c - 1) + (1:p), p * (c - 1) + (1:p)) = K(:, :, c);
%! end
%! g = eK(:);
%! for k = 1:numel (kept)
%!   Y = C(k) / E(:, :, elim(k));
%!   rk = p * (kept(k) - 1) + (1:p);
%!   g(rk) -= Y * eE(:, elim(k));
%!   for l = find (elim == elim(k))
%!     S(rk, p * (kept(l) - 1) + (1:p)) -= Y * C(l)';
%!     pattern(kept(k), kept(l)) = 1;
%!   end
%! end

%!test
%! % Points eliminated: S and g as the formulas give them, S exactly
%! % symmetric, holding exactly the blocks of cameras that share a point, and
%! % chol of S solves the whole system for the cameras.
%! [U, V, W, eA, eB, cam, pt] = scene (7, 6, 20, 1);
%! [S, g, Vinv, ok] = lm_schur (U, V, W, eA, eB, cam, pt);
%! assert (ok, true);
%! assert (islogical (ok));
%! assert (issparse (S));
%! assert (issymmetric (S));
%! [Sd, gd, pattern] = dense_reduction (U, V, W, eA, eB, cam, pt, false);
%! assert (full (S), Sd, 1e-13 * max (abs (Sd(:))));
%! assert (g, gd, 1e-13 * max (abs (gd)));
%! assert (nnz (S), 49 * nnz (pattern));
%! assert (spones (S), sparse (kron (pattern, ones (7))));
%! for j = 1:20
%!   assert (Vinv(:, :, j), inv (V(:, :, j)), 1e-13);
%!   assert (isequal (Vinv(:, :, j), Vinv(:, :, j)'));
%! end
%! [R, p, P] = chol (S);
%! assert (p, 0);
%! da = P * (R \ (R' \ (P' * g)));
%! [H, r] = whole_system (U, V, W, eA, eB, cam, pt);
%! x = H \ r;
%! assert (da, x(1:42), 1e-10);

%!test
%! % Cameras eliminated: a 3 npts system of the points that share a camera,
%! % whose solution is the points' part of the whole system's.
%! [U, V, W, eA, eB, cam, pt] = scene (6, 5, 15, 2);
%! [S, g, Uinv, ok] = lm_schur (U, V, W, eA, eB, cam, pt, 'cameras');
%! assert (ok, true);
%! assert (size (S), [45 45]);
%! assert (size (Uinv), [6 6 5]);
%! assert (issymmetric (S));
%! [Sd, gd, pattern] = dense_reduction (U, V, W, eA, eB, cam, pt, true);
%! assert (full (S), Sd, 1e-13 * max (abs (Sd(:))));
%! assert (g, gd, 1e-13 * max (abs (gd)));
%! assert (spones (S), sparse (kron (pattern, ones (3))));
%! assert (Uinv(:, :, 5), eye (6));
%! [R, p, P] = chol (S);
%! assert (p, 0);
%! db = P * (R \ (R' \ (P' * g)));
%! [H, r] = whole_system (U, V, W, eA, eB, cam, pt);
%! x = H \ r;
%! assert (db, x(31:end), 1e-10);

%!test
%! % The same bits whatever the thread count, the side named or not.
%! [U, V, W, eA, eB, cam, pt] = scene (8, 12, 300, 3);
%! [S1, g1, V1] = lm_schur (U, V, W, eA, eB, cam, pt, struct ('threads', 1));
%! [S3, g3, V3] = lm_schur (U, V, W, eA, eB, cam, pt, 'points', struct ('threads', 3));
%! assert (isequal (S1, S3) && isequal (g1, g3) && isequal (V1, V3));
%! [i1, j1, v1] = find (S1); [i3, j3, v3] = find (S3);
%! assert (isequal (typecast (v1, 'uint64'), typecast (v3, 'uint64')));

%!test
%! % A block that is not positive definite: ok false, no system, NaN in that
%! % block of the inverses only.
%! [U, V, W, eA, eB, cam, pt] = scene (7, 4, 6, 4);
%! V(:, :, 2) = diag ([1 -1 1]);
%! [S, g, Vinv, ok] = lm_schur (U, V, W, eA, eB, cam, pt);
%! assert (ok, false);
%! assert (issparse (S) && isequal (size (S), [0 0]));
%! assert (size (g), [0 1]);
%! assert (all (isnan (Vinv(:, :, 2)(:))));
%! assert (Vinv(:, :, 1), inv (V(:, :, 1)), 1e-13);
%! U(1, 1, 3) = NaN;
%! [~, ~, Uinv, ok] = lm_schur (U, V, W, eA, eB, cam, pt, 'cameras');
%! assert (ok, false);
%! assert (all (isnan (Uinv(:, :, 3)(:))) && ~any (isnan (Uinv(:, :, 1)(:))));

%!test
%! % No observations: the block diagonal and the right-hand side as given.
%! U = repmat (2 * eye (6), [1 1 3]); V = repmat (4 * eye (3), [1 1 2]);
%! [S, g, Vinv] = lm_schur (U, V, zeros (6, 3, 0), ones (6, 3), ones (3, 2), [], []);
%! assert (S, sparse (2 * eye (18)));
%! assert (nnz (S), 108);
%! assert (g, ones (18, 1));
%! assert (Vinv, repmat (eye (3) / 4, [1 1 2]));
%! [S, g] = lm_schur (U, V, zeros (6, 3, 0), ones (6, 3), ones (3, 2), [], [], 'cameras');
%! assert (S, sparse (4 * eye (6)));
%! assert (g, ones (6, 1));

%!shared U, V, W, eA, eB
%! U = repmat (eye (6), [1 1 2]); V = eye (3); W = zeros (6, 3, 2);
%! eA = zeros (6, 2); eB = zeros (3, 1);
%!error id=lm_schur:nrhs lm_schur (U, V, W, eA, eB, [1 2])
%!error id=lm_schur:nlhs [a, b, c, d, e] = lm_schur (U, V, W, eA, eB, [1 2], [1 1])
%!error id=lm_schur:notRealDouble lm_schur (single (U), V, W, eA, eB, [1 2], [1 1])
%!error id=lm_schur:badRows lm_schur (U, V, zeros (5, 3, 2), eA, eB, [1 2], [1 1])
%!error id=lm_schur:badShape lm_schur (U, V, zeros (6, 6), eA, eB, [1 2], [1 1])
%!error id=lm_schur:lengthMismatch lm_schur (U(:, :, 1), V, W, eA, eB, [1 2], [1 1])
%!error id=lm_schur:lengthMismatch lm_schur (U, V, W, eA, eB, [1 2 1], [1 1])
%!error id=lm_schur:badIndex lm_schur (U, V, W, eA, eB, [1 3], [1 1])
%!error id=lm_schur:badSide lm_schur (U, V, W, eA, eB, [1 2], [1 1], 'camera')
%!error id=lm_schur:badOption lm_schur (U, V, W, eA, eB, [1 2], [1 1], struct ('threads', 0.5))
%!error id=lm_schur:unknownOption lm_schur (U, V, W, eA, eB, [1 2], [1 1], 'points', struct ('x', 1))

% Two cameras of one group (the help's example): the shared row last.
%!test
%! V = 4 * eye (3);
%! U7 = repmat (4 * eye (7), [1 1 2]);
%! W7 = repmat ([eye(3); zeros(4, 3)], [1 1 2]);
%! [S7, g7] = lm_schur (U7, V, W7, ones (7, 2), ones (3, 1), [1 2], [1 1], struct ('groups', [1 1]));
%! assert (size (S7), [13 13]);
%! assert (full (S7(13, 13)), 8);
%! assert (g7(13), 2);
%! assert (isequal (S7, S7.'));
%! [S3, g3, Uinv] = lm_schur (U7, V, W7, ones (7, 2), ones (3, 1), [1 2], [1 1], 'cameras', struct ('groups', [1 1]));
%! assert (size (S3), [4 4]);
%! assert (size (Uinv), [6 7 2]);
%!error id=lm_schur:badOption lm_schur (ones (7, 7), 1, zeros (7, 3), ones (7, 1), ones (3, 1), 1, 1, struct ('groups', 2))
