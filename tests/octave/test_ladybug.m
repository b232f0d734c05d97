% The whole job on real data: the bundled Ladybug problem (49 cameras, 7776
% points, 31843 observations) with one focal length per camera, run by `test
% test_ladybug`. An established solver (automatic derivatives, LM, sparse
% Schur) ends at a cost of 14923.08 from 850929.2.

%!test
%! file = fullfile (fileparts (which ('read_bal')), '..', 'data', 'problem-49-7776-pre.txt.bz2');
%! [calib, cameras, points, measured, visible] = read_bal(file, 7);
%! warning ('off', 'bundle_adjust:behindCamera', 'local');
%! [cameras, points, info] = bundle_adjust(calib, cameras, points, measured, visible);
%! assert (info.initial_cost, 850929.2, 0.05);
%! assert (abs (info.final_cost / 14923.08 - 1) < 0.01);
%! assert (info.final_rms < 0.98);
%! % What comes back is the reported solution.
%! X = lm_linearize(calib, cameras, points, measured, visible);
%! r = reshape(measured - X, 2, []);
%! r = r(:, visible(:) ~= 0);
%! assert (sum (r(:) .^ 2) / 2, info.final_cost, 1e-6 * info.final_cost);
