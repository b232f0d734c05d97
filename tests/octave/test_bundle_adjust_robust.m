% bundle_adjust with a robust loss, the errors it reports and the output
% function. Run by `test test_bundle_adjust_robust`.

%!function [calib, cameras, points, obs, cam, pt] = video (seed, noise)
%!  % A walk of 30 cameras past 300 points, each point seen by 6 to 15
%!  % consecutive cameras (enough views that a point keeps a majority of
%!  % good ones among 5% gross outliers), listed point by point.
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
%!  first = randi (ncams - 14, 1, npts);
%!  last = first + randi ([6 15], 1, npts) - 1;
%!  cam = cell2mat (arrayfun (@(a, b) a:b, first, last, 'UniformOutput', false));
%!  pt = repelem (1:npts, last - first + 1);
%!  middle = (centres(1, first) + centres(1, last)) / 2;
%!  points = [middle + 0.5 * randn(1, npts); 1.5 * randn(1, npts); 6 + 3 * rand(1, npts)];
%!  [~, ~, ~, ~, ~, ~, X] = lm_linearize_obs(calib, cameras, points, zeros (2, numel (cam)), cam, pt);
%!  obs = X + noise * randn (size (X));
%!endfunction

%!function [obs, inlier] = with_outliers (obs, fraction, seed)
%!  % FRACTION of the observations moved by 50 to 200 pixels, each in its own direction.
%!  rand ('state', seed);
%!  nobs = size (obs, 2);
%!  bad = randperm (nobs, round (fraction * nobs));
%!  angle = 2 * pi * rand (1, numel (bad));
%!  length = 50 + 150 * rand (1, numel (bad));
%!  obs(:, bad) = obs(:, bad) + [cos(angle); sin(angle)] .* length;
%!  inlier = true (1, nobs);
%!  inlier(bad) = false;
%!endfunction

%!function [cameras, points] = perturbed (cameras, points, seed)
%!  randn ('state', seed);
%!  n = size (cameras, 2);
%!  cameras = cameras + [0.003 * randn(3, n); 0.02 * randn(3, n); 3 * randn(1, n)];
%!  points = points + 0.02 * randn (size (points));
%!endfunction

%!function rho = rho_direct (loss, s, a)
%!  % Each loss as written down, for comparison.
%!  switch loss
%!    case 'none'
%!      rho = s;
%!    case 'huber'
%!      rho = s;
%!      rho(s > a ^ 2) = 2 * a * sqrt (s(s > a ^ 2)) - a ^ 2;
%!    case 'cauchy'
%!      rho = a ^ 2 * log (1 + s / a ^ 2);
%!    case 'soft_l1'
%!      rho = 2 * a ^ 2 * (sqrt (1 + s / a ^ 2) - 1);
%!  end
%!endfunction

%!function w = weight_direct (loss, s, a)
%!  % rho'(s), by differences of rho_direct.
%!  h = 1e-6 * max (s, 1);
%!  w = (rho_direct (loss, s + h, a) - rho_direct (loss, s - h, a)) ./ (2 * h);
%!endfunction

%!test
%! % Every loss at a few scales: the costs reported are 1/2 sum of rho of
%! % the squared errors, as written down, at the start and at the end, and
%! % the plain costs 1/2 sum of the squares; the errors span both sides of
%! % every scale.
%! [calib, cameras, points, obs, cam, pt] = video (1, 2);
%! obs = with_outliers (obs, 0.05, 2);
%! [start, start_points] = perturbed (cameras, points, 3);
%! e = lm_linearize_obs(calib, start, start_points, obs, cam, pt);
%! s = sum (e .^ 2, 1);
%! for loss = {'none', 'huber', 'cauchy', 'soft_l1'}
%!   for a = [0.5 3 40]
%!     [~, ~, info] = bundle_adjust(calib, start, start_points, obs, cam, pt, 'Loss', loss{1}, ...
%!                                  'LossScale', a, 'MaxIterations', 0);
%!     assert ({info.loss, info.loss_scale}, {loss{1}, a});
%!     assert (info.initial_cost, sum (rho_direct (loss{1}, s, a)) / 2, 1e-12 * info.initial_cost);
%!     assert (info.initial_plain_cost, sum (s) / 2, 1e-12 * info.initial_plain_cost);
%!     assert (info.initial_rms, sqrt (mean (s)), 1e-12 * info.initial_rms);
%!     assert (info.outliers, nnz (sqrt (s) > a));
%!   end
%!   [c, p, info] = bundle_adjust(calib, start, start_points, obs, cam, pt, 'Loss', loss{1}, ...
%!                                'LossScale', 3, 'MaxIterations', 8);
%!   e = lm_linearize_obs(calib, c, p, obs, cam, pt);
%!   final = sum (e .^ 2, 1);
%!   assert (info.final_cost, sum (rho_direct (loss{1}, final, 3)) / 2, 1e-9 * info.final_cost);
%!   assert (info.final_plain_cost, sum (final) / 2, 1e-9 * info.final_plain_cost);
%!   assert (all (diff (info.cost) <= 0));
%! end

%!test
%! % What the run reports of its progress: the relative decrease of each
%! % step (0 when rejected), the fraction of the observations in the loss's
%! % tail at each iterate, both in the progress line; the outliers beyond
%! % the loss's scale, or without a loss beyond three times the final RMS.
%! [calib, cameras, points, obs, cam, pt] = video (14, 0.5);
%! obs = with_outliers (obs, 0.05, 15);
%! [start, start_points] = perturbed (cameras, points, 16);
%! text = evalc (['[~, ~, info, errors] = bundle_adjust(calib, start, start_points, obs, cam, pt, ' ...
%!                '''Loss'', ''huber'', ''LossScale'', 2, ''Verbose'', true);']);
%! lines = strsplit (strtrim (text), "\n");
%! assert (numel (lines), info.iterations + 2);
%! assert (~isempty (regexp (lines{1}, 'decrease .* tail \(%\)$', 'once')));
%! cost = info.cost;
%! expected = [NaN; info.accepted(2:end) .* (cost(1:end - 1) - cost(2:end)) ./ cost(1:end - 1)];
%! assert (isequaln (info.decrease, expected));
%! assert (any (~info.accepted) || all (info.decrease(2:end) > 0));
%! assert (info.tail(end), mean (errors.observation > 2), 1e-12);
%! % In the tail at the end: the 5% gross outliers, and hardly a good one.
%! assert (info.tail(end) >= 0.05 && info.tail(end) < 0.052);
%! % The last accepted decrease and the tail in percent end the last line.
%! last = sscanf (lines{end}, '%f %f %f %f %*s %f %f %f');
%! taken = info.decrease(info.decrease > 0);
%! assert (last(5), taken(end), 1e-2 * taken(end));
%! assert (last(7), 100 * info.tail(end), 1e-3);
%! assert ({info.outliers, info.outlier_threshold}, {nnz(errors.observation > 2), 2});
%! [~, ~, plain, plain_errors] = bundle_adjust(calib, start, start_points, obs, cam, pt);
%! assert (plain.outlier_threshold, 3 * plain.final_rms);
%! assert (plain.outliers, nnz (plain_errors.observation > 3 * plain.final_rms));
%! assert (plain.outliers > 0 && plain.outliers < 0.2 * numel (cam));
%! assert (all (isnan (plain.tail)));

%!test
%! % A robust fit ends where the robust cost's gradient vanishes: the
%! % weighted gradient, weights rho'(s) as differences of rho, is gone,
%! % the plain one (which the outliers pull) is not.
%! [calib, cameras, points, obs, cam, pt] = video (4, 0.5);
%! obs = with_outliers (obs, 0.05, 5);
%! [start, start_points] = perturbed (cameras, points, 6);
%! for loss = {'huber', 'cauchy', 'soft_l1'}
%!   [c, p, info] = bundle_adjust(calib, start, start_points, obs, cam, pt, 'Loss', loss{1}, ...
%!                                'LossScale', 2, 'FunctionTolerance', 1e-12, 'MaxIterations', 200);
%!   e = lm_linearize_obs(calib, c, p, obs, cam, pt);
%!   s = sum (e .^ 2, 1);
%!   exact = struct ('derivatives', 'exact');
%!   gradient = @(w) nthargout (5:6, @lm_linearize_obs, calib, c, p, obs, cam, pt, ...
%!                              setfield (exact, 'weights', w));
%!   robust = gradient (weight_direct (loss{1}, s, 2));
%!   plain = gradient (ones (size (s)));
%!   start_gradient = gradient (weight_direct (loss{1}, sum (lm_linearize_obs(calib, start, ...
%!                              start_points, obs, cam, pt) .^ 2, 1), 2));
%!   size_of = @(g) norm ([g{1}(:); g{2}(:)]);
%!   assert (size_of (robust) < 1e-4 * size_of (start_gradient));
%!   assert (size_of (plain) > 100 * size_of (robust));
%! end

%!test
%! % 5% gross outliers of 50 to 200 pixels: least squares is pulled far
%! % off; each robust loss converges and fits the good observations within
%! % 10% of the RMS of the fit without the outliers.
%! [calib, cameras, points, obs, cam, pt] = video (1, 0.5);
%! [obs, inlier] = with_outliers (obs, 0.05, 2);
%! [start, start_points] = perturbed (cameras, points, 3);
%! [~, ~, clean] = bundle_adjust(calib, start, start_points, obs(:, inlier), cam(inlier), pt(inlier));
%! assert (clean.stop_reason, 'function tolerance');
%! reference = clean.final_rms;
%! [~, ~, ~, plain] = bundle_adjust(calib, start, start_points, obs, cam, pt);
%! assert (sqrt (mean (plain.observation(inlier) .^ 2)) > 5 * reference);
%! for loss = {'huber', 'cauchy', 'soft_l1'}
%!   [~, ~, info, errors] = bundle_adjust(calib, start, start_points, obs, cam, pt, 'Loss', loss{1});
%!   assert (info.stop_reason, 'function tolerance');
%!   assert (sqrt (mean (errors.observation(inlier) .^ 2)) < 1.1 * reference);
%!   % The outliers are the largest errors at the end.
%!   [~, worst] = sort (errors.observation, 'descend');
%!   assert (all (~inlier(worst(1:nnz (~inlier)))));
%! end

%!test
%! % With every error within the Huber scale all weights are exactly 1: the
%! % step is least squares' to the last bit (the costs are summed apart, so
%! % later steps may differ by rounding), and so is the whole fit to rounding.
%! [calib, cameras, points, obs, cam, pt] = video (7, 0.5);
%! [start, start_points] = perturbed (cameras, points, 8);
%! plain = cell (1, 3);
%! huber = cell (1, 3);
%! [plain{:}] = bundle_adjust(calib, start, start_points, obs, cam, pt, 'MaxIterations', 1);
%! [huber{:}] = bundle_adjust(calib, start, start_points, obs, cam, pt, 'MaxIterations', 1, ...
%!                            'Loss', 'huber', 'LossScale', 1e4);
%! assert (isequal (plain(1:2), huber(1:2)));
%! assert (huber{3}.loss, 'huber');
%! [plain{:}] = bundle_adjust(calib, start, start_points, obs, cam, pt);
%! [huber{:}] = bundle_adjust(calib, start, start_points, obs, cam, pt, 'Loss', 'huber', 'LossScale', 1e4);
%! assert (huber{3}.cost, plain{3}.cost, 1e-9 * plain{3}.cost(1));
%! assert (huber{3}.final_cost, huber{3}.final_plain_cost, 1e-12 * huber{3}.final_cost);

%!test
%! % The errors reported: per observation in the caller's order, RMS per
%! % camera and per point (NaN for a camera without observations), and the
%! % observations whose point is behind its camera.
%! [calib, cameras, points, obs, cam, pt] = video (9, 0.5);
%! [start, start_points] = perturbed (cameras, points, 10);
%! % A camera nothing sees; a point moved behind the cameras that see it
%! % and held there.
%! calib(:, end + 1) = calib(:, 1);
%! start(:, end + 1) = start(:, 1);
%! start_points(3, 17) = -5;
%! shuffle = randperm (numel (cam));
%! obs = obs(:, shuffle);
%! cam = cam(shuffle);
%! pt = pt(shuffle);
%! warning ('off', 'bundle_adjust:behindCamera', 'local');
%! [c, p, info, errors] = bundle_adjust(calib, start, start_points, obs, cam, pt, 'FixedPoints', 17, ...
%!                                      'MaxIterations', 5);
%! e = lm_linearize_obs(calib, c, p, obs, cam, pt);
%! err = sqrt (sum (e .^ 2, 1));
%! assert (errors.observation, err, 1e-12 * max (err));
%! assert (size (errors.camera_rms), [1 31]);
%! assert (isnan (errors.camera_rms(31)));
%! for i = [1 12 30]
%!   assert (errors.camera_rms(i), sqrt (mean (err(cam == i) .^ 2)), 1e-12 * max (err));
%! end
%! for j = [1 17 300]
%!   assert (errors.point_rms(j), sqrt (mean (err(pt == j) .^ 2)), 1e-12 * max (err));
%! end
%! assert (errors.behind, find (pt == 17));
%! assert (info.behind, nnz (pt == 17));
%! % INFO has their summary only, so that printing it takes a screenful
%! % whatever the count of observations.
%! summary = info.errors;
%! assert ({summary.median, summary.max, summary.behind}, {median(err), max(err), nnz(pt == 17)}, ...
%!         1e-12 * max (err));
%! assert (summary.rms, info.final_rms, 1e-12 * info.final_rms);
%! shown = strsplit (evalc ('info'), "\n");
%! assert (numel (shown) < 250 && numel (shown) < numel (cam) / 10);
%! % The grid form gives them in the order of FIND (VISIBLE).
%! [calib, cameras, points, obs, cam, pt] = video (9, 0.5);
%! measured = zeros (2, 300, 30);
%! visible = zeros (300, 30);
%! measured(:, sub2ind ([300 30], pt, cam)) = obs;
%! visible(sub2ind ([300 30], pt, cam)) = 1;
%! [c, p, ~, errors] = bundle_adjust(calib, cameras, points, measured, visible, 'MaxIterations', 3);
%! [pt, cam] = find (visible);
%! list = reshape (measured, 2, []);
%! e = lm_linearize_obs(calib, c, p, list(:, find (visible)), cam, pt);
%! assert (errors.observation, sqrt (sum (e .^ 2, 1)), 1e-12);

%!function stop = stop_after (entry, last)
%!  % Keeps each entry it is given; true from iteration LAST on.
%!  global seen
%!  seen{end + 1} = entry;
%!  stop = entry.iteration >= last;
%!endfunction

%!test
%! % The output function sees each iteration's entry of the history and
%! % can stop the run there; answering false changes nothing.
%! global seen
%! [calib, cameras, points, obs, cam, pt] = video (11, 0.5);
%! [start, start_points] = perturbed (cameras, points, 12);
%! seen = {};
%! [c, p, info] = bundle_adjust(calib, start, start_points, obs, cam, pt, ...
%!                              'OutputFcn', @(h) stop_after (h, 3));
%! assert (info.stop_reason, 'stopped by output function');
%! assert (info.iterations, 3);
%! assert (numel (seen), 3);
%! entries = [seen{:}];
%! assert (fieldnames (entries), {'iteration'; 'cost'; 'rms'; 'damping'; 'accepted'; 'seconds'});
%! assert ([entries.iteration; entries.cost; entries.damping; entries.accepted], ...
%!         [info.iteration, info.cost, info.damping, info.accepted](2:end, :)');
%! e = lm_linearize_obs(calib, c, p, obs, cam, pt);
%! assert (sum (e(:) .^ 2) / 2, info.final_cost, 1e-9 * info.final_cost);
%! seen = {};
%! with = cell (1, 3);
%! without = cell (1, 3);
%! [with{:}] = bundle_adjust(calib, start, start_points, obs, cam, pt, 'OutputFcn', @(h) stop_after (h, Inf));
%! [without{:}] = bundle_adjust(calib, start, start_points, obs, cam, pt);
%! assert (isequal (with(1:2), without(1:2)));
%! assert (numel (seen), with{3}.iterations);
%! assert (with{3}.stop_reason, 'function tolerance');
%! clear -global seen

%!function no_answer (entry)
%!  % An output function that forgets to answer.
%!endfunction

%!shared calib, cameras, points, obs, cam, pt
%! [calib, cameras, points, obs, cam, pt] = video (13, 0);
%!error <option Loss must be 'none', 'huber', 'cauchy' or 'soft_l1'> bundle_adjust(calib, cameras, points, obs, cam, pt, 'Loss', 'tukey')
%!error <option Loss must be 'none', 'huber', 'cauchy' or 'soft_l1', got the text 'tukey'$> bundle_adjust(calib, cameras, points, obs, cam, pt, 'Loss', 'tukey')
%!error id=bundle_adjust:badOption bundle_adjust(calib, cameras, points, obs, cam, pt, 'Loss', 1)
%!error id=bundle_adjust:badOption bundle_adjust(calib, cameras, points, obs, cam, pt, 'Loss', {'huber'})
%!error <option LossScale must be a finite number above 0> bundle_adjust(calib, cameras, points, obs, cam, pt, 'LossScale', 0)
%!error id=bundle_adjust:badOption bundle_adjust(calib, cameras, points, obs, cam, pt, 'LossScale', -1)
%!error id=bundle_adjust:badOption bundle_adjust(calib, cameras, points, obs, cam, pt, 'LossScale', Inf)
%!error id=bundle_adjust:badOption bundle_adjust(calib, cameras, points, obs, cam, pt, 'LossScale', NaN)
%!error id=bundle_adjust:badOption bundle_adjust(calib, cameras, points, obs, cam, pt, 'LossScale', [1 2])
%!error id=bundle_adjust:badOption bundle_adjust(calib, cameras, points, obs, cam, pt, 'LossScale', '2')
%!error <option LossScale must be a finite number above 0, from 1e-150 to 1e150> bundle_adjust(calib, cameras, points, obs, cam, pt, 'LossScale', 1e200)
%!error id=bundle_adjust:badOption bundle_adjust(calib, cameras, points, obs, cam, pt, 'LossScale', 1e-160)
%!error <the loss overflows: observation 5 \(camera \d+, point \d+\) has a squared error of .* beyond what LossScale 1e-100 can hold>
%! o = obs; o(:, 5) = 1e60;
%! bundle_adjust(calib, cameras, points, o, cam, pt, 'Loss', 'cauchy', 'LossScale', 1e-100);
%!error <option OutputFcn must be a function handle> bundle_adjust(calib, cameras, points, obs, cam, pt, 'OutputFcn', 'disp')
%!error id=bundle_adjust:badOption bundle_adjust(calib, cameras, points, obs, cam, pt, 'OutputFcn', 1)
%!error <option OutputFcn must be a function handle that returns true or false> bundle_adjust(calib, cameras, points, obs, cam, pt, 'OutputFcn', @no_answer)
%!error <the OutputFcn must return true or false, got a 1 x 2 double> bundle_adjust(calib, cameras + 1e-3, points, obs, cam, pt, 'OutputFcn', @(h) [1 2])
%!error id=bundle_adjust:badOutputFcn bundle_adjust(calib, cameras + 1e-3, points, obs, cam, pt, 'OutputFcn', @(h) 'stop')
