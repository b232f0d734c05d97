% The whole job on real data: the bundled Ladybug problem (49 cameras, 7776
% points, 31843 observations) with one focal length per camera, run by `test
% test_ladybug`. An established solver (automatic derivatives, LM, sparse
% Schur) ends at a cost of 14923.08 from 850929.2; with forward differences
% of step 1e-10 instead, at 14934.72.

%!shared file
%! file = fullfile (fileparts (which ('read_bal')), '..', 'data', 'problem-49-7776-pre.txt.bz2');

%!test
%! % The list form, exact derivatives: the established solver's optimum.
%! [calib, cameras, points, obs, cam, pt] = read_bal(file, 7, 'list');
%! warning ('off', 'bundle_adjust:behindCamera', 'local');
%! [cameras, points, info] = bundle_adjust(calib, cameras, points, obs, cam, pt);
%! assert ({info.derivatives, info.eliminate}, {'exact', 'points'});
%! assert (info.initial_cost, 850929.2, 0.05);
%! assert (abs (info.final_cost / 14923.08 - 1) < 1e-5);
%! assert (info.final_rms < 0.969);
%! % What comes back is the reported solution.
%! e = lm_linearize_obs(calib, cameras, points, obs, cam, pt);
%! assert (sum (e(:) .^ 2) / 2, info.final_cost, 1e-9 * info.final_cost);

%!test
%! % The grid form, forward differences: the same problem to within the
%! % accuracy of those derivatives, above the exact optimum.
%! [calib, cameras, points, measured, visible] = read_bal(file, 7);
%! warning ('off', 'bundle_adjust:behindCamera', 'local');
%! [cameras, points, info] = bundle_adjust(calib, cameras, points, measured, visible, ...
%!                                         'Derivatives', 'forward');
%! assert (info.initial_cost, 850929.2, 0.05);
%! assert (info.final_cost >= 14923.08 * (1 - 1e-5));
%! assert (abs (info.final_cost / 14923.08 - 1) < 1e-3);
%! X = lm_linearize(calib, cameras, points, measured, visible);
%! r = reshape(measured - X, 2, []);
%! r = r(:, visible(:) ~= 0);
%! assert (sum (r(:) .^ 2) / 2, info.final_cost, 1e-9 * info.final_cost);

%!test
%! % The file's own lens model, f, k1 and k2 of every camera estimated: the
%! % established solver with the same model ends at 13344.3181 (32
%! % iterations), 10.6% below the pinhole; this run reaches it, or goes a
%! % little lower. Camera 1's lens there: k1 = -0.0266, k2 = 0.0016.
%! [calib, cameras, points, obs, cam, pt, k] = read_bal(file, 7, 'list');
%! warning ('off', 'bundle_adjust:behindCamera', 'local');
%! [cameras, points, info] = bundle_adjust(calib, cameras, points, obs, cam, pt, ...
%!                                         'Distortion', k, 'EstimateDistortion', true);
%! assert (size (info.distortion), [2 49]);
%! assert (info.final_cost <= 13344.3181 * (1 + 1e-6));
%! assert (info.final_cost >= 13344.3181 * (1 - 1e-5));
%! assert (info.distortion(:, 1), [-0.0266; 0.0016], 1e-4);
%! e = lm_linearize_obs(calib, cameras, points, obs, cam, pt, ...
%!                      struct ('derivatives', 'exact', 'distortion', info.distortion));
%! assert (sum (e(:) .^ 2) / 2, info.final_cost, 1e-9 * info.final_cost);
