function w = rodrigues_inverse(R)
%RODRIGUES_INVERSE  Rotation vectors of rotation matrices.
%   W = RODRIGUES_INVERSE(R) returns, for each 3 x 3 rotation R(:,:,k) of the
%   3 x 3 x n array R, the rotation vector W(:,k) (axis times angle, angle in
%   [0, pi]) with RODRIGUES(W(:,k), 0) equal to R(:,:,k) to rounding.
%
%   The matrix is read through its unit quaternion, taken from the largest of
%   the trace and the three diagonal entries, so the result is accurate at
%   every angle: near zero, where the antisymmetric part vanishes with the
%   angle, and near a half turn, where it vanishes again and the axis has to
%   come from the symmetric part. At a half turn exactly, W and -W are the
%   same rotation; either may come back.
%
%   Example:
%     w = rodrigues_inverse(diag([1 -1 -1]))
%     %  w = [pi; 0; 0]
%
%   See also: RODRIGUES, BUNDLE_ADJUST.

if size(R, 1) ~= 3 || size(R, 2) ~= 3
  error('rodrigues_inverse:badMatrix', ...
        'rodrigues_inverse: R must be 3 x 3 x n, got %d x %d', size(R, 1), size(R, 2));
end
m = reshape(R, 9, []);
n = size(m, 2);
r11 = m(1, :); r21 = m(2, :); r31 = m(3, :);
r12 = m(4, :); r22 = m(5, :); r32 = m(6, :);
r13 = m(7, :); r23 = m(8, :); r33 = m(9, :);
tr = r11 + r22 + r33;

% q = (qw, qx, qy, qz), each column from the branch whose square root is the
% largest (no cancellation in it, no small divisor).
q = zeros(4, n);
[~, pick] = max([tr; r11; r22; r33], [], 1);

k = pick == 1;
s = 2 * sqrt(1 + tr(k));
q(:, k) = [s / 4; (r32(k) - r23(k)) ./ s; (r13(k) - r31(k)) ./ s; (r21(k) - r12(k)) ./ s];

k = pick == 2;
s = 2 * sqrt(1 + r11(k) - r22(k) - r33(k));
q(:, k) = [(r32(k) - r23(k)) ./ s; s / 4; (r12(k) + r21(k)) ./ s; (r13(k) + r31(k)) ./ s];

k = pick == 3;
s = 2 * sqrt(1 + r22(k) - r11(k) - r33(k));
q(:, k) = [(r13(k) - r31(k)) ./ s; (r12(k) + r21(k)) ./ s; s / 4; (r23(k) + r32(k)) ./ s];

k = pick == 4;
s = 2 * sqrt(1 + r33(k) - r11(k) - r22(k));
q(:, k) = [(r21(k) - r12(k)) ./ s; (r13(k) + r31(k)) ./ s; (r23(k) + r32(k)) ./ s; s / 4];

% q and -q are the same rotation; qw >= 0 keeps the angle in [0, pi].
flip = q(1, :) < 0;
q(:, flip) = -q(:, flip);

nv = sqrt(sum(q(2:4, :) .^ 2, 1));
factor = 2 * atan2(nv, q(1, :)) ./ nv;
factor(nv == 0) = 0;
w = q(2:4, :) .* factor;
end
