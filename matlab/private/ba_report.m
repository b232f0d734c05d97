function [info, errors] = ba_report(problem, run, cameras, points)
%BA_REPORT  bundle_adjust's INFO from the problem, the record RUN of the loop
%   (history, stop reason, factorisation, phase seconds, plain costs) and the
%   estimate returned, and ERRORS, the final reprojection errors per
%   observation, camera and point. INFO.errors keeps only their summary:
%   a host prints a struct's fields two levels deep, and INFO printed
%   whole must stay a screenful, not one line per observation.
history = run.history;
info = struct();
info.iteration = [history.iteration]';
info.cost = [history.cost]';
info.rms = [history.rms]';
info.damping = [history.damping]';
info.accepted = [history.accepted]';
info.seconds = [history.seconds]';
info.decrease = run.decrease';
info.tail = run.tail';
info.iterations = numel(history) - 1;
info.initial_cost = history(1).cost;
info.final_cost = history(end).cost;
info.initial_rms = history(1).rms;
info.final_rms = history(end).rms;
info.initial_plain_cost = run.initial_plain;
info.final_plain_cost = run.plain;
info.loss = problem.loss;
info.loss_scale = problem.loss_scale;
info.observations = problem.nobs;
info.behind = problem.behind;
info.gauge = problem.gauge.Q;
info.scene = struct('centre', problem.gauge.centre, 'scale', problem.gauge.scale);
info.stop_reason = run.stop_reason;
info.derivatives = problem.popts.derivatives;
info.eliminate = problem.side;
info.factorisation = run.factorisation;
% The workers LM_REDUCE's passes ran; without it (motion or structure only,
% or no step taken) the count allowed.
info.threads = problem.threads;
if run.workers > 0
  info.threads = run.workers;
end
info.blas_threads = problem.blas_threads;
held = problem.held;
info.held = struct('cameras', nnz(held.cameras | held.poses), 'points', nnz(held.points), ...
                   'intrinsics', any(held.rows));
% The lens at the returned estimate: the estimated coefficients refined,
% the others as given ([] for the pinhole).
info.distortion = [];
if problem.lens.m > 0
  info.distortion = problem.popts.distortion;
end
[errors, info.errors] = errors_of(problem, cameras, points);
% Outliers: errors beyond the loss's scale, the size of a good error; with
% neither a loss nor a scale given, beyond three times the final RMS error.
info.outlier_threshold = problem.loss_scale;
if strcmp(problem.loss, 'none') && ~problem.scale_given
  info.outlier_threshold = 3 * info.final_rms;
end
info.outliers = nnz(errors.observation > info.outlier_threshold);
info.phase_seconds = run.phase;
end

function [errors, summary] = errors_of(problem, cameras, points)
% The reprojection errors of what is returned, per observation in the
% caller's order, as RMS per camera and per point, and the observations
% whose point is behind its camera; SUMMARY sums in the run's own order, so
% that it does not depend on the caller's.
cam = problem.cam;
pt = problem.pt;
order = problem.order;
e = lm_linearize_obs(problem.calib, cameras, points, problem.obs, cam, pt, problem.popts);
s = sum(e .^ 2, 1);
clear e;
ncams = size(cameras, 2);
npts = size(points, 2);
errors = struct();
per_camera = accumarray(cam, s(:), [ncams 1]) ./ accumarray(cam, 1, [ncams 1]);
per_point = accumarray(pt, s(:), [npts 1]) ./ accumarray(pt, 1, [npts 1]);
behind = find(ba_behind(cameras, points, pt, cam));
summary = struct('rms', sqrt(mean(s)), 'median', median(sqrt(s)), 'max', sqrt(max(s)), ...
                 'behind', numel(behind));
if isempty(order)
  errors.observation = sqrt(s);
else
  % Sorted observation k is the caller's ORDER(k).
  errors.observation = zeros(1, numel(s));
  errors.observation(order) = sqrt(s);
  behind = sort(reshape(order(behind), 1, []));
end
errors.camera_rms = sqrt(per_camera)';
errors.point_rms = sqrt(per_point)';
errors.behind = behind;
end
