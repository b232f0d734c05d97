function far = ba_behind(cameras, points, pt, cam)
%BA_BEHIND  Which observations have their point behind the camera or on its
%   principal plane.
R = rodrigues(cameras(1:3, :));
% Depth of each observed point: third row of R times the point, plus t_z,
% in slices of the list so that no 3 x NOBS copy is made at once.
r3 = reshape(R(3, :, :), 3, []);
far = false(1, numel(pt));
slice = 2^20;
for first = 1:slice:numel(pt)
  k = first:min(first + slice - 1, numel(pt));
  depth = sum(r3(:, cam(k)) .* points(:, pt(k)), 1) + cameras(6, cam(k));
  far(k) = depth <= 0;
end
end
