function [gauge, cameras, points] = ba_gauge(cameras, points, free, turn)
%BA_GAUGE  The frame the scene is solved in, and the scene moved into it;
%   BA_UNGAUGE moves it back. No projection changes.
%
%   A scene far from the origin against its size, or of a size far from 1,
%   is solved centred and scaled: X' = (X - C) / S, each camera's translation
%   t' = (R*C + t) / S, with C the points' centroid and S the power of two
%   nearest their spread (RMS distance from C). Otherwise the digits the
%   offset takes are lost to every step, and the damping's bounds on the
%   diagonal are meant for a scene of about unit size.
%
%   With TURN (forward differences), a camera whose rotation is close to the
%   identity could be pushed below the model's 1e-6 by the steps, where the
%   differences give it no rotation derivative: the scene is then turned by
%   a fixed Q well clear of it (each rotation R becomes R*Q, each point
%   Q'*X). Only the cameras that move (FREE) count: a held camera needs no
%   derivative.
gauge = struct('centre', zeros(3, 1), 'scale', 1, 'Q', eye(3));
[centre, spread] = extent(points);
if norm(centre) > 100 * spread || spread < 1e-3 || spread > 1e3
  gauge.centre = centre;
  if spread > 0
    gauge.scale = pow2(round(log2(spread)));
  end
  R = rodrigues(cameras(1:3, :));
  for i = 1:size(cameras, 2)
    cameras(4:6, i) = (R(:, :, i) * centre + cameras(4:6, i)) / gauge.scale;
  end
  points = (points - centre) / gauge.scale;
end
if turn
  gauge.Q = turn_clear(cameras, free);
  if ~isequal(gauge.Q, eye(3))
    [cameras, points] = ba_turn(cameras, points, gauge.Q);
  end
end
end

function [centre, spread] = extent(points)
% The centroid and the RMS distance from it, without overflow.
m = max(abs(points(:)));
if isempty(m) || m == 0
  centre = zeros(3, 1);
  spread = 0;
  return;
end
centre = m * mean(points / m, 2);
spread = ba_norm(points - centre) / sqrt(size(points, 2));
end

function Q = turn_clear(cameras, free)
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
end
