function [cameras, points] = ba_turn(cameras, points, Q)
%BA_TURN  The scene turned by Q: each camera's rotation R becomes R*Q and
%   each point X becomes Q'*X, so that no projection changes.
R = rodrigues(cameras(1:3, :));
for i = 1:size(R, 3)
  R(:, :, i) = R(:, :, i) * Q;
end
cameras(1:3, :) = rodrigues_inverse(R);
points = Q' * points;
end
