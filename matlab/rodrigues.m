function R = rodrigues(w, threshold)
%RODRIGUES  Rotation matrices of rotation vectors, as the camera model has them.
%   R = RODRIGUES(W) turns each column of W (3 x n; direction = axis, length =
%   angle in radians) into the 3 x 3 rotation matrix R(:,:,k) = I + sin(t)*K
%   + (1 - cos(t))*K^2, with t = |W(:,k)| and K the cross-product matrix of the
%   unit axis. R(:,:,k)*x turns x by +t about the axis (right-hand rule). R is
%   3 x 3 x n.
%
%   Below an angle of 1e-6 the camera model of LM_LINEARIZE and LM_UPDATE
%   takes the identity, and so does RODRIGUES(W): a camera's rotation is then
%   exactly what the plug-ins project with.
%
%   R = RODRIGUES(W, THRESHOLD) takes the identity only below THRESHOLD; with
%   THRESHOLD = 0 every non-zero vector is converted by the formula (for a
%   rotation read from elsewhere, whatever its size).
%
%   Example:
%     R = rodrigues([0; 0; pi/2])
%     %  R = [0 -1 0; 1 0 0; 0 0 1] to rounding
%
%   See also: RODRIGUES_INVERSE, BUNDLE_ADJUST.

if nargin < 2
  threshold = 1e-6;
end
if size(w, 1) ~= 3
  error('rodrigues:badVector', 'rodrigues: W must have 3 rows, got %d', size(w, 1));
end
n = size(w, 2);
t = sqrt(sum(w .^ 2, 1));
a = w ./ t;
s = sin(t);
v = 1 - cos(t);
a0 = a(1, :); a1 = a(2, :); a2 = a(3, :);

R = zeros(9, n);
R(1, :) = 1 - (a1 .^ 2 + a2 .^ 2) .* v;
R(2, :) = s .* a2 + v .* a0 .* a1;
R(3, :) = v .* a0 .* a2 - s .* a1;
R(4, :) = v .* a0 .* a1 - s .* a2;
R(5, :) = 1 - (a0 .^ 2 + a2 .^ 2) .* v;
R(6, :) = s .* a0 + v .* a1 .* a2;
R(7, :) = s .* a1 + v .* a0 .* a2;
R(8, :) = v .* a1 .* a2 - s .* a0;
R(9, :) = 1 - (a0 .^ 2 + a1 .^ 2) .* v;

small = ~(t >= threshold) & ~isnan(t);
small = small | t == 0;
R(:, small) = repmat([1; 0; 0; 0; 1; 0; 0; 0; 1], 1, nnz(small));
R = reshape(R, 3, 3, n);
end
