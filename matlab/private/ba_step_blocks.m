function [trial, phase] = ba_step_blocks(problem, sys, Ustar, Vstar, cameras, points, phase)
%BA_STEP_BLOCKS  The step of motion only (every point held: each camera's
%   P x P system alone, its D parameters and estimated coefficients) or
%   structure only (every camera held: each point's 3 x 3 one), and the
%   trial estimate's residuals.
trial = struct('ok', false, 'factorisation', 'blocks');
clock = tic;
if strcmp(problem.mode, 'motion')
  [trial.da, ok] = ba_solve_blocks(Ustar, sys.eA);
  trial.db = zeros(3, problem.npts);
else
  [trial.db, ok] = ba_solve_blocks(Vstar, sys.eB);
  trial.da = zeros(problem.p, problem.ncams);
end
phase.solve = phase.solve + toc(clock);
if ok
  clock = tic;
  % Only the free side moves; the held one stays exactly as it is.
  trial.cameras = cameras;
  trial.points = points;
  popts = problem.popts;
  d = problem.d;
  if strcmp(problem.mode, 'motion')
    trial.cameras = cameras + trial.da(1:d, :);
    if problem.lens.estimated
      popts.distortion = popts.distortion + trial.da(d + 1:end, :);
    end
  else
    trial.points = points + trial.db;
  end
  if problem.lens.m > 0
    trial.distortion = popts.distortion;
  end
  trial.r = lm_linearize_obs(problem.calib, trial.cameras, trial.points, problem.obs, ...
                             problem.cam, problem.pt, popts);
  trial.ok = true;
  phase.update = phase.update + toc(clock);
end
end
