function [Q, cameras, points] = ba_gauge(cameras, points, free)
%BA_GAUGE  A fixed turn Q of the whole scene for forward differences: a
%   camera whose rotation is this close to the identity could be pushed below
%   the model's 1e-6 by the steps, where the differences give it no rotation
%   derivative; turn the scene well clear of it (each camera's rotation
%   becomes R*Q, each point Q'*X: no projection changes). Only the cameras
%   that move (FREE) count: a held camera needs no derivative.
margin = 1e-2;
Q = eye(3);
angles = sqrt(sum(cameras(1:3, free) .^ 2, 1));
if ~any(angles < margin)
  return;
end
R = rodrigues(cameras(1:3, :));
% Candidates: half a radian about a few fixed axes; keep the one that leaves
% the smallest camera angle largest.
axes = [1 0 0; 0 1 0; 0 0 1; 1 1 1; 1 -1 1; -1 1 1; 1 1 -1; 1 2 3; -3 1 2; 2 -3 1]';
axes = axes ./ sqrt(sum(axes .^ 2, 1));
best = -Inf;
for k = 1:size(axes, 2)
  C = rodrigues(0.5 * axes(:, k));
  turned = zeros(size(R));
  for i = 1:size(R, 3)
    turned(:, :, i) = R(:, :, i) * C;
  end
  smallest = min(sqrt(sum(rodrigues_inverse(turned(:, :, free)) .^ 2, 1)));
  if smallest > best
    best = smallest;
    Q = C;
  end
end
[cameras, points] = ba_turn(cameras, points, Q);
end
