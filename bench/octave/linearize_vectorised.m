function [X, A, B, e, U, V, W, eA, eB] = linearize_vectorised(calib, cameras, points, measured, visible)
%LINEARIZE_VECTORISED  LM_LINEARIZE's linearisation in plain vectorised Octave.
%   [X, A, B, E, U, V, W, EA, EB] = LINEARIZE_VECTORISED(CALIB, CAMERAS,
%   POINTS, MEASURED, VISIBLE) takes the arguments of LM_LINEARIZE and does
%   what a user without the plug-in would write: Rodrigues rotations for all
%   cameras at once, one vectorised projection of every observed pair, the
%   forward differences (step 1e-10) as d + 3 more such projections, and the
%   normal-equation blocks summed with accumarray. It is the benchmark's
%   yardstick, not a replacement: unlike LM_LINEARIZE it returns the blocks
%   of the observed pairs only, in the order find(VISIBLE) gives (cameras
%   outer, points inner):
%     X, E  2 x NOBS          projections, residuals MEASURED - X
%     A     2 x D x NOBS      camera Jacobian blocks
%     B     2 x 3 x NOBS      point Jacobian blocks
%     W     D x 3 x NOBS      A' * B per observed pair
%     U, V, EA, EB            as LM_LINEARIZE returns them
%   Every sum and product is grouped as the plug-in groups it, and the sums
%   run in the same order, so the results agree with LM_LINEARIZE's entries
%   for the observed pairs bit for bit wherever the math library agrees.
%
%   Example:
%     [calib, cameras, points, measured, visible] = ...
%         read_bal('data/problem-49-7776-pre.txt.bz2');
%     [X, A, B, e] = linearize_vectorised(calib, cameras, points, measured, visible);
%     0.5 * sum(e(:) .^ 2)   % 850929.2017 for d = 7
%
%   See also: LM_LINEARIZE, OCTAVE_BENCH.

step = 1e-10;
[d, ncams] = size(cameras);
npts = size(points, 2);

pair = find(reshape(visible, [], 1) ~= 0)';
nobs = numel(pair);
pt = mod(pair - 1, npts) + 1;
cam = floor((pair - 1) / npts) + 1;
target = reshape(measured, 2, []);
target = target(:, pair);
Xw = points(:, pt);

% Base projection, then one column of A per camera parameter: only the
% first three move the rotation, so only they need new matrices.
R = rotations(cameras(1:3, :));
X = project(R, cameras, calib, d, cam, Xw);
A = zeros(2, d, nobs);
for k = 1:d
  p = cameras;
  p(k, :) = p(k, :) + step;
  if k <= 3
    Rk = rotations(p(1:3, :));
  else
    Rk = R;
  end
  A(:, k, :) = reshape((project(Rk, p, calib, d, cam, Xw) - X) / step, 2, 1, nobs);
end
B = zeros(2, 3, nobs);
for c = 1:3
  Xp = Xw;
  Xp(c, :) = Xp(c, :) + step;
  B(:, c, :) = reshape((project(R, cameras, calib, d, cam, Xp) - X) / step, 2, 1, nobs);
end
e = target - X;

% Normal-equation blocks: per-pair products, summed per camera or point.
A0 = reshape(A(1, :, :), d, nobs);
A1 = reshape(A(2, :, :), d, nobs);
B0 = reshape(B(1, :, :), 3, nobs);
B1 = reshape(B(2, :, :), 3, nobs);
e0 = e(1, :);
e1 = e(2, :);
Uc = reshape(A0, d, 1, nobs) .* reshape(A0, 1, d, nobs) + reshape(A1, d, 1, nobs) .* reshape(A1, 1, d, nobs);
U = reshape(accumarray(slots(d * d, cam), Uc(:), [d * d * ncams, 1]), d, d, ncams);
Vc = reshape(B0, 3, 1, nobs) .* reshape(B0, 1, 3, nobs) + reshape(B1, 3, 1, nobs) .* reshape(B1, 1, 3, nobs);
V = reshape(accumarray(slots(9, pt), Vc(:), [9 * npts, 1]), 3, 3, npts);
W = reshape(A0, d, 1, nobs) .* reshape(B0, 1, 3, nobs) + reshape(A1, d, 1, nobs) .* reshape(B1, 1, 3, nobs);
eAc = A0 .* e0 + A1 .* e1;
eA = reshape(accumarray(slots(d, cam), eAc(:), [d * ncams, 1]), d, ncams);
eBc = B0 .* e0 + B1 .* e1;
eB = reshape(accumarray(slots(3, pt), eBc(:), [3 * npts, 1]), 3, npts);
end

% Linear index of entry q of group g's n-entry block, for every q and every
% observation: n x nobs, flattened in the order of the values.
function s = slots(n, g)
s = reshape((1:n)' + n * (g - 1), [], 1);
end

% Rodrigues matrices (9 x n, column-major) of the rotation vectors w (3 x n);
% below an angle of 1e-6 the identity, as the camera model has it.
function R = rotations(w)
theta = sqrt((w(1, :) .* w(1, :) + w(2, :) .* w(2, :)) + w(3, :) .* w(3, :));
a0 = w(1, :) ./ theta;
a1 = w(2, :) ./ theta;
a2 = w(3, :) ./ theta;
s = sin(theta);
v = 1 - cos(theta);
R = [1 - (a1 .* a1 + a2 .* a2) .* v
     s .* a2 + v .* (a0 .* a1)
     v .* (a0 .* a2) - s .* a1
     v .* (a0 .* a1) - s .* a2
     1 - (a0 .* a0 + a2 .* a2) .* v
     s .* a0 + v .* (a1 .* a2)
     s .* a1 + v .* (a0 .* a2)
     v .* (a1 .* a2) - s .* a0
     1 - (a0 .* a0 + a1 .* a1) .* v];
small = theta < 1e-6;
R(:, small) = repmat([1; 0; 0; 0; 1; 0; 0; 0; 1], 1, nnz(small));
end

% Image points (2 x nobs) of the world points Xw (3 x nobs), each seen by
% camera cam(o) with rotation R(:, cam(o)) and parameters p(:, cam(o)).
function P = project(R, p, calib, d, cam, Xw)
switch d
  case 7
    fx = p(7, :); fy = fx; cx = calib(3, :); cy = calib(4, :);
  case 10
    fx = p(7, :); fy = p(8, :); cx = p(9, :); cy = p(10, :);
  otherwise
    fx = calib(1, :); fy = calib(2, :); cx = calib(3, :); cy = calib(4, :);
end
Ro = R(:, cam);
t = p(4:6, cam);
Xc0 = ((Ro(1, :) .* Xw(1, :) + Ro(4, :) .* Xw(2, :)) + Ro(7, :) .* Xw(3, :)) + t(1, :);
Xc1 = ((Ro(2, :) .* Xw(1, :) + Ro(5, :) .* Xw(2, :)) + Ro(8, :) .* Xw(3, :)) + t(2, :);
Xc2 = ((Ro(3, :) .* Xw(1, :) + Ro(6, :) .* Xw(2, :)) + Ro(9, :) .* Xw(3, :)) + t(3, :);
P = [(fx(cam) .* Xc0 + cx(cam) .* Xc2) ./ Xc2
     (fy(cam) .* Xc1 + cy(cam) .* Xc2) ./ Xc2];
end
