% bundle_adjust through a lens and with shared intrinsics: 'Distortion',
% 'EstimateDistortion', 'IntrinsicsGroups'. Run by `test
% test_bundle_adjust_lens`.

%!function [calib, cameras, points, obs, cam, pt] = scene (seed, noise, d, k)
%!  % Eight cameras 6 units from a cloud of 80 points, each seeing about 80%
%!  % of them through the lens K (m x 1 or m x 8; [] for the pinhole), one
%!  % focal length of 500 for all, as an observation list in random order.
%!  rand ('state', seed);
%!  randn ('state', seed);
%!  ncams = 8; npts = 80;
%!  calib = repmat ([500; 500; 320; 240], 1, ncams);
%!  intrinsics = repmat ([500; 500; 320; 240], 1, ncams);
%!  cameras = [0.4 * (rand(3, ncams) - 0.5); 2 * rand(2, ncams) - 1; 6 + rand(1, ncams); ...
%!             intrinsics(1:d - 6, :)];
%!  points = 2 * rand (3, npts) - 1;
%!  [pt, cam] = find (rand (npts, ncams) < 0.8);
%!  shuffle = randperm (numel (pt));
%!  pt = pt(shuffle)';
%!  cam = cam(shuffle)';
%!  [~, ~, ~, ~, ~, ~, X] = lm_linearize_obs(calib, cameras, points, zeros (2, numel (cam)), cam, ...
%!                                            pt, lens (k));
%!  obs = X + noise * randn (size (X));
%!endfunction

%!function o = lens (k)
%!  % The options of the list plug-ins that project through K.
%!  o = struct ('derivatives', 'exact');
%!  if ~isempty (k)
%!    o.distortion = k;
%!  end
%!endfunction

%!function [cameras, points] = perturbed (cameras, points, seed)
%!  randn ('state', seed);
%!  n = size (cameras, 2);
%!  d = size (cameras, 1);
%!  cameras = cameras + [0.01 * randn(3, n); 0.05 * randn(3, n); 3 * randn(d - 6, n)];
%!  points = points + 0.03 * randn (size (points));
%!endfunction

%!function c = cost_of (calib, cameras, points, obs, cam, pt, k)
%!  e = lm_linearize_obs(calib, cameras, points, obs, cam, pt, lens (k));
%!  c = sum (e(:) .^ 2) / 2;
%!endfunction

%!shared calib, cameras, points, obs, cam, pt, k
%! k = [-0.3; 0.1];
%! [calib, cameras, points, obs, cam, pt] = scene (1, 0, 7, k);
%!error <option Distortion must be a real finite double matrix of 1, 2, 4 or 5 rows \(k1, k2, p1, p2, k3\), or \[\], got a 3 x 8 double> bundle_adjust(calib, cameras, points, obs, cam, pt, 'Distortion', ones (3, 8))
%!error <option Distortion must be a real finite .*, got .*single> bundle_adjust(calib, cameras, points, obs, cam, pt, 'Distortion', single (k))
%!error id=bundle_adjust:badOption bundle_adjust(calib, cameras, points, obs, cam, pt, 'Distortion', [NaN; 0])
%!error <option Distortion must be M x 8 \(one column per camera\) or M x 1 \(the same for every camera\), got 2 x 7> bundle_adjust(calib, cameras, points, obs, cam, pt, 'Distortion', zeros (2, 7))
%!error <option Derivatives 'forward' takes no lens> bundle_adjust(calib, cameras, points, obs, cam, pt, 'Distortion', k, 'Derivatives', 'forward')
%!error <option EstimateDistortion must be true or false, got> bundle_adjust(calib, cameras, points, obs, cam, pt, 'Distortion', k, 'EstimateDistortion', 'yes')
%!error <option IntrinsicsGroups must have 8 elements \(one group number per camera\), got 1 x 2> bundle_adjust(calib, cameras, points, obs, cam, pt, 'IntrinsicsGroups', [1 2])
%!error <option IntrinsicsGroups must be a vector of whole numbers from 1 \(one per camera\), or \[\], got> bundle_adjust(calib, cameras, points, obs, cam, pt, 'IntrinsicsGroups', [0 1 1 1 1 1 1 1])
%!error id=bundle_adjust:badOption bundle_adjust(calib, cameras, points, obs, cam, pt, 'IntrinsicsGroups', 1.5 * ones (1, 8))
%!error id=bundle_adjust:badOption bundle_adjust(calib, cameras, points, obs, cam, pt, 'IntrinsicsGroups', ones (2, 4))
%!error id=bundle_adjust:badOption bundle_adjust(calib, cameras, points, obs, cam, pt, 'IntrinsicsGroups', [1:7 Inf])

%!test
%! % Groups that share nothing that moves are no groups: each camera its
%! % own (under any labels), or one group whose intrinsics are held, runs
%! % bit for bit as without the option, on either side, with or without an
%! % estimated lens.
%! k = [-0.3; 0.1];
%! [calib, cameras, points, obs, cam, pt] = scene (2, 0.5, 7, k);
%! [start, start_points] = perturbed (cameras, points, 3);
%! lens = {'Distortion', [-0.2; 0.05], 'EstimateDistortion', true};
%! cases = {{{}, {'IntrinsicsGroups', 1:8}}, {{}, {'IntrinsicsGroups', [40 7 12 9 3 100 2 5]}}, ...
%!          {{'FixedIntrinsics', true}, {'IntrinsicsGroups', ones(1, 8)}}, ...
%!          {lens, {'IntrinsicsGroups', [40 7 12 9 3 100 2 5]}}, ...
%!          {[lens {'FixedIntrinsics', true}], {'IntrinsicsGroups', ones(1, 8)}}};
%! for side = {'points', 'cameras'}
%!   for c = cases
%!     [common, grouping] = c{1}{:};
%!     alone = cell (1, 4);
%!     grouped = cell (1, 4);
%!     [alone{:}] = bundle_adjust(calib, start, start_points, obs, cam, pt, 'Eliminate', side{1}, ...
%!                                common{:});
%!     [grouped{:}] = bundle_adjust(calib, start, start_points, obs, cam, pt, 'Eliminate', side{1}, ...
%!                                  common{:}, grouping{:});
%!     timing = {'seconds', 'phase_seconds'};
%!     assert (isequal (alone([1 2 4]), grouped([1 2 4])));
%!     assert (isequaln (rmfield (alone{3}, timing), rmfield (grouped{3}, timing)));
%!   end
%! end

%!test
%! % Every point held: each camera's pose, focal length and lens solved
%! % alone, back to the truth from exact measurements; every camera held:
%! % the points through the lens as given. The lens comes back in
%! % INFO.distortion, refined only when estimated.
%! k = [-0.3 0.02; 0.1 0; 1e-3 -2e-3; 2e-3 0];
%! k = k(:, [1 2 1 2 1 2 1 2]);
%! [calib, cameras, points, obs, cam, pt] = scene (4, 0, 7, k);
%! [start, start_points] = perturbed (cameras, points, 5);
%! guess = k + 0.05 * [1; 0.5; 0.01; 0.01] .* sign (k + 1e-3);
%! [c, p, info] = bundle_adjust(calib, start, points, obs, cam, pt, 'FixedPoints', true (1, 80), ...
%!                              'Distortion', guess, 'EstimateDistortion', true, ...
%!                              'FunctionTolerance', 1e-12);
%! assert ({info.eliminate, info.factorisation}, {'none', 'blocks'});
%! assert (isequal (p, points));
%! assert (c, cameras, 1e-7 * max (abs (cameras(:))));
%! assert (info.distortion, k, 1e-8);
%! assert (info.final_cost < 1e-14);
%! [c, p, info] = bundle_adjust(calib, cameras, start_points, obs, cam, pt, 'FixedCameras', 1:8, ...
%!                              'Distortion', k);
%! assert (isequal (c, cameras) && isequal (info.distortion, k));
%! assert (p, points, 1e-9);
%! % The pinhole cannot fit the same measurements.
%! [~, ~, pinhole] = bundle_adjust(calib, cameras, start_points, obs, cam, pt, 'FixedCameras', 1:8);
%! assert (pinhole.final_cost > 1e6 * info.final_cost && isempty (pinhole.distortion));

%!test
%! % One group for all cameras: one focal length and one lens, shared and
%! % estimated, from a start where each camera has a focal length of its
%! % own (the group starts from camera 1's). Exact measurements bring them
%! % back to the truth on either side; two cameras held at the truth keep
%! % their poses bit for bit while the group's intrinsics move with them.
%! k = [-0.3; 0.1];
%! [calib, cameras, points, obs, cam, pt] = scene (6, 0, 7, k);
%! [start, start_points] = perturbed (cameras, points, 7);
%! start(:, [2 5]) = cameras(:, [2 5]);
%! start(7, [2 5]) = [480 530];
%! group = {'Distortion', [-0.2; 0.05], 'EstimateDistortion', true, 'IntrinsicsGroups', ones(1, 8), ...
%!          'FunctionTolerance', 1e-14};
%! for side = {'points', 'cameras'}
%!   for held = {{}, {'FixedCameras', [2 5]}}
%!     [c, p, info] = bundle_adjust(calib, start, start_points, obs, cam, pt, group{:}, ...
%!                                  'Eliminate', side{1}, held{1}{:});
%!     assert (info.final_cost < 1e-12 * info.initial_cost);
%!     assert (all (c(7, :) == c(7, 1)) && all (all (info.distortion == info.distortion(:, 1))));
%!     assert (c(7, 1), 500, 1e-6);
%!     assert (info.distortion(:, 1), k, 1e-8);
%!   end
%!   assert (isequal (c(1:6, [2 5]), cameras(1:6, [2 5])));
%!   assert (c, cameras, 1e-6 * max (abs (cameras(:))));
%!   assert (p, points, 1e-8);
%! end

%!test
%! % A held lens of five coefficients at D = 6 (every intrinsic from CALIB):
%! % the poses and points come back to the truth through it, the lens as
%! % given; the pinhole fit of the same measurements stays far off.
%! k = [-0.25; 0.08; 1e-3; -2e-3; 0.01];
%! [calib, cameras, points, obs, cam, pt] = scene (8, 0, 6, k);
%! [start, start_points] = perturbed (cameras, points, 9);
%! start(:, [2 5]) = cameras(:, [2 5]);
%! [c, p, info] = bundle_adjust(calib, start, start_points, obs, cam, pt, 'Distortion', k, ...
%!                              'FixedCameras', [2 5], 'FunctionTolerance', 1e-14);
%! assert (isequal (info.distortion, repmat (k, 1, 8)));
%! assert (c, cameras, 1e-8);
%! assert (p, points, 1e-8);
%! [~, ~, pinhole] = bundle_adjust(calib, start, start_points, obs, cam, pt, 'FixedCameras', [2 5]);
%! assert (pinhole.final_cost > 1e6 * max (info.final_cost, 1e-20));

%!test
%! % FixedIntrinsics holds the lens too: with EstimateDistortion the
%! % coefficients and focal lengths come back as given, the poses and
%! % points still move.
%! k = [-0.3; 0.1];
%! [calib, cameras, points, obs, cam, pt] = scene (10, 0.5, 7, k);
%! [start, start_points] = perturbed (cameras, points, 11);
%! given = repmat ([-0.25; 0.08], 1, 8);
%! [c, p, info] = bundle_adjust(calib, start, start_points, obs, cam, pt, 'Distortion', given, ...
%!                              'EstimateDistortion', true, 'FixedIntrinsics', true);
%! assert (isequal (info.distortion, given) && isequal (c(7, :), start(7, :)));
%! assert (info.final_cost < 0.1 * info.initial_cost);
%! assert (info.held.intrinsics);

%!test
%! % Every point held, one group for all cameras: the poses and the shared
%! % focal length and lens come back to the truth through the reduced
%! % system of the poses and the group (the cameras are not apart).
%! k = [-0.3; 0.1];
%! [calib, cameras, points, obs, cam, pt] = scene (12, 0, 7, k);
%! start = perturbed (cameras, points, 13);
%! [c, p, info] = bundle_adjust(calib, start, points, obs, cam, pt, 'FixedPoints', true (1, 80), ...
%!                              'Distortion', [-0.2; 0.05], 'EstimateDistortion', true, ...
%!                              'IntrinsicsGroups', ones (1, 8), 'FunctionTolerance', 1e-14);
%! assert ({info.eliminate, info.held.points}, {'points', 80});
%! assert (isequal (p, points));
%! assert (c, cameras, 1e-6 * max (abs (cameras(:))));
%! assert (info.distortion, repmat (k, 1, 8), 1e-8);

%!test
%! % Two groups of four cameras at D = 10 (fx, fy, cx, cy) with an OpenCV
%! % lens (k1, k2, p1, p2) estimated from zero: each group's block comes
%! % back to the truth on either side, equal within the group.
%! k = [-0.3; 0.1; 1e-3; -2e-3];
%! [calib, cameras, points, obs, cam, pt] = scene (14, 0, 10, k);
%! randn ('state', 15);
%! start = cameras + [zeros(3, 8); 0.02 * randn(3, 8); [5; 5; 2; 2] .* randn(4, 8)];
%! start_points = points + 0.01 * randn (size (points));
%! groups = [1 1 1 1 2 2 2 2];
%! for side = {'points', 'cameras'}
%!   [c, ~, info] = bundle_adjust(calib, start, start_points, obs, cam, pt, 'Distortion', zeros (4, 1), ...
%!                                'EstimateDistortion', true, 'IntrinsicsGroups', groups, ...
%!                                'Eliminate', side{1}, 'FunctionTolerance', 1e-14);
%!   assert (info.eliminate, side{1});
%!   assert (isequal (c(7:10, :), c(7:10, [1 1 1 1 5 5 5 5])));
%!   assert (c(7:10, [1 5]), cameras(7:10, [1 5]), 1e-6);
%!   assert (info.distortion, repmat (k, 1, 8), 1e-9);
%! end
