function [cameras, points] = ba_ungauge(problem, cameras, points)
%BA_UNGAUGE  The scene moved back from the frame BA_GAUGE solved it in, and
%   the held values put back exactly as given, past the rounding of the
%   move and back.
gauge = problem.gauge;
if ~isequal(gauge.Q, eye(3))
  [cameras, points] = ba_turn(cameras, points, gauge.Q');
end
if any(gauge.centre ~= 0) || gauge.scale ~= 1
  points = gauge.scale * points + gauge.centre;
  R = rodrigues(cameras(1:3, :));
  for i = 1:size(cameras, 2)
    cameras(4:6, i) = gauge.scale * cameras(4:6, i) - R(:, :, i) * gauge.centre;
  end
end
held = problem.held;
cameras(:, held.cameras) = problem.given.cameras;
cameras(1:6, held.poses) = problem.given.poses;
cameras(held.rows(1:problem.d), :) = problem.given.intrinsics;
points(:, held.points) = problem.given.points;
end
