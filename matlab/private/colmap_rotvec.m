function w = colmap_rotvec(q)
%COLMAP_ROTVEC  Rotation vectors of quaternions (qw, qx, qy, qz), one per column.
%   W = COLMAP_ROTVEC(Q) normalises each column of Q (4 x n, non-zero) and
%   returns the rotation vector of the same rotation, angle in [0, pi]: q and
%   -q are one rotation, so a negative qw is flipped first. The angle comes
%   from atan2 of the vector part's length and qw, accurate near 0 (where
%   the vector part is tiny) and near a half turn (where qw is).

q = q ./ sqrt(sum(q .^ 2, 1));
flip = q(1, :) < 0;
q(:, flip) = -q(:, flip);
nv = sqrt(sum(q(2:4, :) .^ 2, 1));
factor = 2 * atan2(nv, q(1, :)) ./ nv;
% The limit at the identity; the vector part is zero there anyway.
factor(nv == 0) = 2;
w = q(2:4, :) .* factor;
end
