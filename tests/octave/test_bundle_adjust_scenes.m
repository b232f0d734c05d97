% bundle_adjust on seeded synthetic scenes of the two shapes that decide
% the side to eliminate: a video-like walk (30 cameras along a path, 300
% points each seen by 3 to 12 consecutive cameras) and a film-like shot (40
% cameras around 8 points, each seen by about 90% of them). Run by `test
% test_bundle_adjust_scenes`.

%!function [calib, cameras, points, obs, cam, pt] = measured (calib, cameras, points, cam, pt, noise)
%!  [~, ~, ~, ~, ~, ~, X] = lm_linearize_obs(calib, cameras, points, zeros (2, numel (cam)), cam, pt);
%!  obs = X + noise * randn (size (X));
%!endfunction

%!function [calib, cameras, points, obs, cam, pt] = video (seed, noise)
%!  rand ('state', seed);
%!  randn ('state', seed);
%!  ncams = 30; npts = 300;
%!  centres = [0.4 * (0:ncams - 1); 0.3 * sin(0.2 * (0:ncams - 1)); zeros(1, ncams)];
%!  w = 0.05 * randn (3, ncams);
%!  R = rodrigues (w);
%!  t = zeros (3, ncams);
%!  for i = 1:ncams
%!    t(:, i) = -R(:, :, i) * centres(:, i);
%!  end
%!  f = 500 + 50 * rand (1, ncams);
%!  calib = [f; f; 320 * ones(1, ncams); 240 * ones(1, ncams)];
%!  cameras = [w; t; f];
%!  first = randi (ncams - 2, 1, npts);
%!  last = min (first + randi ([3 12], 1, npts) - 1, ncams);
%!  cam = cell2mat (arrayfun (@(a, b) a:b, first, last, 'UniformOutput', false));
%!  pt = repelem (1:npts, last - first + 1);
%!  middle = (centres(1, first) + centres(1, last)) / 2;
%!  points = [middle + 0.5 * randn(1, npts); 1.5 * randn(1, npts); 6 + 3 * rand(1, npts)];
%!  [calib, cameras, points, obs, cam, pt] = measured (calib, cameras, points, cam, pt, noise);
%!endfunction

%!function [calib, cameras, points, obs, cam, pt] = film (seed, noise)
%!  rand ('state', seed);
%!  randn ('state', seed);
%!  ncams = 40; npts = 8;
%!  turn = linspace (-0.6, 0.6, ncams);
%!  calib = repmat ([800; 800; 320; 240], 1, ncams);
%!  cameras = zeros (7, ncams);
%!  for i = 1:ncams
%!    w = [0; turn(i); 0] + 0.02 * randn (3, 1);
%!    centre = [-10 * sin(turn(i)); 0.3 * randn; -10 * cos(turn(i))];
%!    cameras(:, i) = [w; -rodrigues(w) * centre; 800 + 40 * randn];
%!  end
%!  points = randn (3, npts);
%!  [pt, cam] = find (rand (npts, ncams) < 0.9);
%!  [calib, cameras, points, obs, cam, pt] = measured (calib, cameras, points, cam, pt, noise);
%!endfunction

%!function [cameras, points] = perturbed (cameras, points, seed)
%!  randn ('state', seed);
%!  n = size (cameras, 2);
%!  cameras = cameras + [0.003 * randn(3, n); 0.02 * randn(3, n); 3 * randn(1, n)];
%!  points = points + 0.02 * randn (size (points));
%!endfunction

%!function c = cost_of (calib, cameras, points, obs, cam, pt)
%!  e = lm_linearize_obs(calib, cameras, points, obs, cam, pt);
%!  c = sum (e(:) .^ 2) / 2;
%!endfunction

%!test
%! % Each shape on each side, and the side 'auto' picks: the same optimum
%! % from both sides, at or below the cost of the truth (half a pixel of
%! % noise), the returned estimate at the reported cost.
%! scenes = {@video, 'points'; @film, 'cameras'};
%! for s = 1:2
%!   [calib, cameras, points, obs, cam, pt] = scenes{s, 1} (1, 0.5);
%!   truth = cost_of (calib, cameras, points, obs, cam, pt);
%!   [start, start_points] = perturbed (cameras, points, 2);
%!   final = [];
%!   for side = {'points', 'cameras', 'auto'}
%!     [c, p, info] = bundle_adjust(calib, start, start_points, obs, cam, pt, 'Eliminate', side{1});
%!     assert (info.final_cost <= truth);
%!     assert (info.final_cost < 0.05 * info.initial_cost);
%!     assert (cost_of (calib, c, p, obs, cam, pt), info.final_cost, 1e-9 * info.final_cost);
%!     assert (strcmp (info.stop_reason, 'function tolerance'));
%!     assert (any (strcmp (side{1}, {'auto', info.eliminate})));
%!     final(end + 1) = info.final_cost;
%!   end
%!   assert (info.eliminate, scenes{s, 2});
%!   assert (max (final) - min (final) <= 1e-9 * min (final));
%! end

%!test
%! % Forward differences converge too, but not below the exact optimum.
%! for scene = {@video, @film}
%!   [calib, cameras, points, obs, cam, pt] = scene{1} (3, 0.5);
%!   [start, start_points] = perturbed (cameras, points, 4);
%!   [~, ~, exact] = bundle_adjust(calib, start, start_points, obs, cam, pt);
%!   [~, ~, forward] = bundle_adjust(calib, start, start_points, obs, cam, pt, 'Derivatives', 'forward');
%!   assert ({exact.derivatives, forward.derivatives}, {'exact', 'forward'});
%!   assert (forward.final_cost < 0.05 * forward.initial_cost);
%!   assert (exact.final_cost <= forward.final_cost);
%!   assert (forward.final_cost <= exact.final_cost * (1 + 1e-4));
%! end

%!test
%! % One worker or three: the same iterates to the last bit, on both sides
%! % (the scenes' observation counts are not multiples of three).
%! for scene = {@video, @film}
%!   [calib, cameras, points, obs, cam, pt] = scene{1} (5, 0.5);
%!   [start, start_points] = perturbed (cameras, points, 6);
%!   for side = {'points', 'cameras'}
%!     one = cell (1, 3);
%!     three = cell (1, 3);
%!     [one{:}] = bundle_adjust(calib, start, start_points, obs, cam, pt, 'Threads', 1, ...
%!                              'Eliminate', side{1}, 'MaxIterations', 6);
%!     [three{:}] = bundle_adjust(calib, start, start_points, obs, cam, pt, 'Threads', 3, ...
%!                                'Eliminate', side{1}, 'MaxIterations', 6);
%!     assert (isequal (one(1:2), three(1:2)));
%!     same = {'cost', 'damping', 'accepted', 'final_cost', 'iterations'};
%!     for f = same
%!       assert (isequaln (one{3}.(f{1}), three{3}.(f{1})));
%!     end
%!     % INFO.threads is the workers the passes ran, at most those allowed.
%!     assert (one{3}.threads, 1);
%!     assert (three{3}.threads >= 1 && three{3}.threads <= 3);
%!   end
%! end

%!test
%! % INFO.threads counts the workers the plug-ins ran, not those allowed:
%! % Ladybug's passes have work for four, its first camera's observations
%! % alone for one.
%! [calib, cameras, points, obs, cam, pt] = read_bal (lmplugins_data ('problem-49-7776-pre.txt.bz2'), 7, 'list');
%! for t = [1 4]
%!   [~, ~, info] = bundle_adjust(calib, cameras, points, obs, cam, pt, 'Threads', t, ...
%!                                'MaxIterations', 1);
%!   assert (info.threads, t);
%! end
%! one = cam == 1;
%! used = unique (pt(one));
%! [~, pt1] = ismember (pt(one), used);
%! [~, ~, info] = bundle_adjust(calib(:, 1:2), cameras(:, 1:2), points(:, used), ...
%!                              obs(:, one), cam(one), pt1, 'Threads', 4, 'MaxIterations', 1, ...
%!                              'FixedCameras', 2);
%! assert (info.threads, 1);
