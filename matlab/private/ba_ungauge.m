function [cameras, points] = ba_ungauge(problem, cameras, points)
%BA_UNGAUGE  The scene turned back from the gauge, and the held values put
%   back exactly as given, past the rounding of the turn and back.
if ~isequal(problem.gauge, eye(3))
  [cameras, points] = ba_turn(cameras, points, problem.gauge');
end
held = problem.held;
cameras(:, held.cameras) = problem.given.cameras;
cameras(held.rows, :) = problem.given.intrinsics;
points(:, held.points) = problem.given.points;
end
