% bundle_adjust with held unknowns: 'FixedCameras', 'FixedPoints',
% 'FixedIntrinsics', motion only and structure only. Run by `test
% test_bundle_adjust_fixed`.

%!function [calib, cameras, points, obs, cam, pt] = scene (seed, noise, d)
%!  % Seven cameras 6 units from a cloud of 60 points, each seeing about 80%
%!  % of them, as an observation list in random order.
%!  rand ('state', seed);
%!  randn ('state', seed);
%!  ncams = 7; npts = 60;
%!  calib = repmat ([500; 500; 320; 240], 1, ncams);
%!  intrinsics = [500 + 20 * rand(2, ncams); 320 + 5 * rand(2, ncams)];
%!  cameras = [0.4 * (rand(3, ncams) - 0.5); 2 * rand(2, ncams) - 1; 6 + rand(1, ncams); ...
%!             intrinsics(1:d - 6, :)];
%!  points = 2 * rand (3, npts) - 1;
%!  [pt, cam] = find (rand (npts, ncams) < 0.8);
%!  shuffle = randperm (numel (pt));
%!  pt = pt(shuffle)';
%!  cam = cam(shuffle)';
%!  [~, ~, ~, ~, ~, ~, X] = lm_linearize_obs(calib, cameras, points, zeros (2, numel (cam)), cam, pt);
%!  obs = X + noise * randn (size (X));
%!endfunction

%!function [cameras, points] = perturbed (cameras, points, seed)
%!  randn ('state', seed);
%!  n = size (cameras, 2);
%!  d = size (cameras, 1);
%!  cameras = cameras + [0.01 * randn(3, n); 0.05 * randn(3, n); 3 * randn(d - 6, n)];
%!  points = points + 0.03 * randn (size (points));
%!endfunction

%!function [cameras, points] = shifted (cameras, points, shift)
%!  % The scene moved by SHIFT: every point and camera centre, so that no
%!  % projection changes.
%!  R = rodrigues (cameras(1:3, :));
%!  for i = 1:size (cameras, 2)
%!    cameras(4:6, i) = cameras(4:6, i) - R(:, :, i) * shift;
%!  end
%!  points = points + shift;
%!endfunction

%!function c = cost_of (calib, cameras, points, obs, cam, pt)
%!  e = lm_linearize_obs(calib, cameras, points, obs, cam, pt);
%!  c = sum (e(:) .^ 2) / 2;
%!endfunction

%!test
%! % Two cameras held at the truth fix the scene's place, turn and scale:
%! % exact measurements then bring every other camera and point back to
%! % the truth, while the held ones stay as given, bit for bit, on either
%! % side, with either derivatives. A list of indices or a mask: the same
%! % run.
%! [calib, cameras, points, obs, cam, pt] = scene (1, 0, 7);
%! [start, start_points] = perturbed (cameras, points, 2);
%! start(:, [2 5]) = cameras(:, [2 5]);
%! mask = false (1, 7);
%! mask([2 5]) = true;
%! for options = {{}, {'Eliminate', 'cameras'}, {'Derivatives', 'forward'}}
%!   [c, p, info] = bundle_adjust(calib, start, start_points, obs, cam, pt, ...
%!                                'FixedCameras', [5 2], options{1}{:});
%!   assert (isequal (c(:, [2 5]), start(:, [2 5])));
%!   assert (info.final_cost < 1e-14 * info.initial_cost);
%!   assert (c(1:6, :), cameras(1:6, :), 1e-6);
%!   assert (c(7, :), cameras(7, :), 1e-3);
%!   assert (p, points, 1e-6);
%!   assert ([info.held.cameras, info.held.points, info.held.intrinsics], [2 0 0]);
%!   same = cell (1, 3);
%!   [same{:}] = bundle_adjust(calib, start, start_points, obs, cam, pt, 'FixedCameras', mask, ...
%!                             options{1}{:});
%!   assert (isequal ({c, p}, same(1:2)));
%! end

%!test
%! % A scene far from the origin is solved centred and scaled, and moved
%! % back: held cameras and points still come back bit for bit, the rest at
%! % the truth (exact measurements), in the caller's frame.
%! [calib, cameras, points, obs, cam, pt] = scene (13, 0, 7);
%! [start, start_points] = perturbed (cameras, points, 14);
%! start(:, [2 5]) = cameras(:, [2 5]);
%! start_points(:, 9) = points(:, 9);
%! shift = [4e6; -1e6; 2.5e6];
%! [cameras, points] = shifted (cameras, points, shift);
%! [start, start_points] = shifted (start, start_points, shift);
%! for options = {{}, {'Derivatives', 'forward'}}
%!   [c, p, info] = bundle_adjust(calib, start, start_points, obs, cam, pt, 'FixedCameras', [2 5], ...
%!                                'FixedPoints', 9, options{1}{:});
%!   assert (info.scene.centre, mean (start_points, 2), 1e-6 * norm (shift));
%!   assert (isequal (c(:, [2 5]), start(:, [2 5])) && isequal (p(:, 9), start_points(:, 9)));
%!   assert (info.final_cost < 1e-10 * info.initial_cost);
%!   assert (p, points, 1e-5);
%!   assert (c(1:3, :), cameras(1:3, :), 1e-8);
%! end

%!test
%! % The gauge turn of forward differences counts only the cameras that
%! % move: a held camera at the identity needs none; a free one does, and
%! % the held cameras and points still come back bit for bit.
%! [calib, cameras, points, obs, cam, pt] = scene (3, 0, 7);
%! cameras(1:3, [1 4]) = 0;
%! [~, ~, ~, ~, ~, ~, X] = lm_linearize_obs(calib, cameras, points, obs, cam, pt);
%! [start, start_points] = perturbed (cameras, points, 4);
%! start(:, [1 4]) = cameras(:, [1 4]);
%! held_points = [7 30 31];
%! start_points(:, held_points) = points(:, held_points);
%! [c, p, info] = bundle_adjust(calib, start, start_points, X, cam, pt, 'Derivatives', 'forward', ...
%!                              'FixedCameras', [1 4], 'FixedPoints', held_points);
%! assert (info.gauge, eye (3));
%! assert (isequal (c(:, [1 4]), start(:, [1 4])));
%! assert (isequal (p(:, held_points), start_points(:, held_points)));
%! assert (info.final_cost < 1e-12 * info.initial_cost);
%! start(1:3, 4) = 0.1;
%! [c, p, info] = bundle_adjust(calib, start, start_points, X, cam, pt, 'Derivatives', 'forward', ...
%!                              'FixedCameras', 4, 'FixedPoints', held_points);
%! assert (~isequal (info.gauge, eye (3)));
%! assert (isequal (c(:, 4), start(:, 4)));
%! assert (isequal (p(:, held_points), start_points(:, held_points)));
%! assert (info.stop_reason, 'function tolerance');
%! assert (info.final_cost < 0.1 * info.initial_cost);
%! assert (cost_of (calib, c, p, X, cam, pt), info.final_cost, 1e-9 * info.initial_cost);

%!test
%! % Points held at the truth stay and the rest converges, at or below the
%! % cost of the truth; a mask is the same run.
%! [calib, cameras, points, obs, cam, pt] = scene (5, 0.5, 7);
%! truth = cost_of (calib, cameras, points, obs, cam, pt);
%! [start, start_points] = perturbed (cameras, points, 6);
%! held = logical (mod (1:60, 4) == 1);
%! start_points(:, held) = points(:, held);
%! for side = {'points', 'cameras'}
%!   [c, p, info] = bundle_adjust(calib, start, start_points, obs, cam, pt, 'FixedPoints', held, ...
%!                                'Eliminate', side{1});
%!   assert (isequal (p(:, held), start_points(:, held)));
%!   assert (info.stop_reason, 'function tolerance');
%!   assert (info.final_cost <= truth);
%!   assert (cost_of (calib, c, p, obs, cam, pt), info.final_cost, 1e-9 * info.final_cost);
%!   % The free unknowns are at a minimum: their gradient is gone, the held
%!   % points' is not.
%!   [~, ~, ~, ~, eA, eB] = lm_linearize_obs(calib, c, p, obs, cam, pt, struct ('derivatives', 'exact'));
%!   [~, ~, ~, ~, eA0, eB0] = lm_linearize_obs(calib, start, start_points, obs, cam, pt, ...
%!                                               struct ('derivatives', 'exact'));
%!   assert (norm (eB(:, ~held)) < 1e-3 * norm (eB0(:, ~held)));
%!   assert (norm (eA(:)) < 1e-3 * norm (eA0(:)));
%!   assert (norm (eB(:, held)) > 0.1 * norm (eB0(:, held)));
%!   [same_c, same_p] = bundle_adjust(calib, start, start_points, obs, cam, pt, ...
%!                                    'FixedPoints', find (held), 'Eliminate', side{1});
%!   assert (isequal ({same_c, same_p}, {c, p}));
%! end

%!test
%! % Held intrinsics: the poses solve the problem whose intrinsics are
%! % known, the same optimum as the model without them (D = 6) given those
%! % values in CALIB; rows 7 to D stay bit for bit.
%! for d = [7 10]
%!   [calib, cameras, points, obs, cam, pt] = scene (7, 0.5, d);
%!   [start, start_points] = perturbed (cameras, points, 8);
%!   start(7:d, :) = start(7:d, :) + 20 * randn (d - 6, 7);
%!   [c, p, info] = bundle_adjust(calib, start, start_points, obs, cam, pt, 'FixedIntrinsics', true);
%!   assert (isequal (c(7:d, :), start(7:d, :)));
%!   assert (info.held.intrinsics);
%!   known = calib;
%!   if d == 7
%!     known(1:2, :) = [start(7, :); start(7, :)];
%!   else
%!     known = start(7:10, :);
%!   end
%!   [c6, p6, info6] = bundle_adjust(known, start(1:6, :), start_points, obs, cam, pt);
%!   assert (info.final_cost, info6.final_cost, 1e-6 * info6.final_cost);
%!   assert (c(1:6, :), c6, 1e-5);
%!   assert (p, p6, 1e-5);
%!   % Without holding them, the intrinsics move and the cost goes lower.
%!   [c, ~, free] = bundle_adjust(calib, start, start_points, obs, cam, pt);
%!   assert (all (c(7, :) ~= start(7, :)));
%!   assert (free.final_cost < info.final_cost);
%! end

%!test
%! % Motion only (every point held) and structure only (every camera held)
%! % on exact measurements: from the true other side, back to the truth.
%! [calib, cameras, points, obs, cam, pt] = scene (9, 0, 7);
%! [start, start_points] = perturbed (cameras, points, 10);
%! [c, p, info] = bundle_adjust(calib, start, points, obs, cam, pt, 'FixedPoints', true (1, 60));
%! assert (isequal (p, points));
%! assert ({info.eliminate, info.factorisation}, {'none', 'blocks'});
%! assert (info.final_cost < 1e-14 * info.initial_cost);
%! assert (c, cameras, 1e-4);
%! [c, p, info] = bundle_adjust(calib, cameras, start_points, obs, cam, pt, 'FixedCameras', 1:7, ...
%!                              'Derivatives', 'forward');
%! assert (isequal (c, cameras));
%! assert ({info.eliminate, info.factorisation}, {'none', 'blocks'});
%! assert (info.final_cost < 1e-14 * info.initial_cost);
%! assert (p, points, 1e-7);

%!test
%! % Motion only and structure only on the bundled Ladybug problem: the held
%! % side stays bit for bit, the other ends at its own minimum.
%! file = fullfile (fileparts (which ('read_bal')), '..', 'data', 'problem-49-7776-pre.txt.bz2');
%! [calib, cameras, points, obs, cam, pt] = read_bal(file, 7, 'list');
%! warning ('off', 'bundle_adjust:behindCamera', 'local');
%! exact = struct ('derivatives', 'exact');
%! [~, ~, ~, ~, eA0, eB0] = lm_linearize_obs(calib, cameras, points, obs, cam, pt, exact);
%! [c, p, motion] = bundle_adjust(calib, cameras, points, obs, cam, pt, ...
%!                                'FixedPoints', true (1, size (points, 2)));
%! assert (isequal (p, points));
%! [~, ~, ~, ~, eA] = lm_linearize_obs(calib, c, p, obs, cam, pt, exact);
%! assert (norm (eA(:)) < 1e-4 * norm (eA0(:)));
%! [c, p, structure] = bundle_adjust(calib, cameras, points, obs, cam, pt, ...
%!                                   'FixedCameras', 1:size (cameras, 2));
%! assert (isequal (c, cameras));
%! [~, ~, ~, ~, ~, eB] = lm_linearize_obs(calib, c, p, obs, cam, pt, exact);
%! assert (norm (eB(:)) < 1e-4 * norm (eB0(:)));
%! for info = [motion, structure]
%!   assert ({info.stop_reason, info.eliminate}, {'function tolerance', 'none'});
%!   % Each is a part of the joint fit: below the start, above its optimum.
%!   assert (info.final_cost < 0.2 * info.initial_cost);
%!   assert (info.final_cost > 14923);
%! end

%!test
%! % Everything held: nothing to adjust, the errors are still reported.
%! [calib, cameras, points, obs, cam, pt] = scene (11, 0.5, 7);
%! [c, p, info, errors] = bundle_adjust(calib, cameras, points, obs, cam, pt, 'FixedCameras', 1:7, ...
%!                                      'FixedPoints', 1:60);
%! assert (isequal ({c, p}, {cameras, points}));
%! assert ({info.iterations, info.stop_reason, info.factorisation}, {0, 'nothing to adjust', 'blocks'});
%! assert (info.final_cost, cost_of (calib, cameras, points, obs, cam, pt), 1e-12 * info.final_cost);
%! assert (numel (errors.observation), numel (cam));

%!shared calib, cameras, points, obs, cam, pt
%! [calib, cameras, points, obs, cam, pt] = scene (12, 0, 7);
%!error <option FixedCameras: element 2 of FixedCameras is 8; cameras are 1 to 7$> bundle_adjust(calib, cameras, points, obs, cam, pt, 'FixedCameras', [1 8])
%!error <element 50 of FixedPoints is 61; points are 1 to 60$> bundle_adjust(calib, cameras, points, obs, cam, pt, 'FixedPoints', [1:49 61])
%!error <element 2 of FixedCameras is 0; cameras are 1 to 7; to hold by a mask of 0 and 1, give it as logical\(FixedCameras\)> bundle_adjust(calib, cameras, points, obs, cam, pt, 'FixedCameras', [1 0 0 1 0 0 0])
%!error <option FixedCameras as a logical mask must have 7 elements \(one per camera\), got 1 x 6> bundle_adjust(calib, cameras, points, obs, cam, pt, 'FixedCameras', true (1, 6))
%!error <option FixedPoints: element 1 of FixedPoints is 0; points are 1 to 60$> bundle_adjust(calib, cameras, points, obs, cam, pt, 'FixedPoints', [0 1])
%!error id=bundle_adjust:badOption bundle_adjust(calib, cameras, points, obs, cam, pt, 'FixedPoints', 1.5)
%!error id=bundle_adjust:badOption bundle_adjust(calib, cameras, points, obs, cam, pt, 'FixedPoints', NaN)
%!error id=bundle_adjust:badOption bundle_adjust(calib, cameras, points, obs, cam, pt, 'FixedPoints', true (1, 61))
%!error <option FixedCameras must be a vector of indices or a logical mask> bundle_adjust(calib, cameras, points, obs, cam, pt, 'FixedCameras', ones (2, 2))
%!error id=bundle_adjust:badOption bundle_adjust(calib, cameras, points, obs, cam, pt, 'FixedCameras', {1})
%!error id=bundle_adjust:badOption bundle_adjust(calib, cameras, points, obs, cam, pt, 'FixedCameras', '1')
%!error id=bundle_adjust:badOption bundle_adjust(calib, cameras, points, obs, cam, pt, 'FixedPoints', 1i)
%!error <option FixedIntrinsics must be true or false> bundle_adjust(calib, cameras, points, obs, cam, pt, 'FixedIntrinsics', [true true])
%!error id=bundle_adjust:badOption bundle_adjust(calib, cameras, points, obs, cam, pt, 'FixedIntrinsics', 'yes')
%!error id=bundle_adjust:badOption bundle_adjust(calib, cameras, points, obs, cam, pt, 'FixedIntrinsics', NaN)
