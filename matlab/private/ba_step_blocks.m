function [trial, phase] = ba_step_blocks(problem, sys, Ustar, Vstar, cameras, points, phase)
%BA_STEP_BLOCKS  The step of motion only (every point held: each camera's
%   D x D system alone) or structure only (every camera held: each point's
%   3 x 3 one), and the trial estimate's residuals.
trial = struct('ok', false, 'factorisation', 'blocks');
clock = tic;
if strcmp(problem.mode, 'motion')
  [trial.da, ok] = ba_solve_blocks(Ustar, sys.eA);
  trial.db = zeros(3, problem.npts);
else
  [trial.db, ok] = ba_solve_blocks(Vstar, sys.eB);
  trial.da = zeros(problem.d, problem.ncams);
end
phase.solve = phase.solve + toc(clock);
if ok
  clock = tic;
  % Only the free side moves; the held one stays exactly as it is.
  trial.cameras = cameras;
  trial.points = points;
  if strcmp(problem.mode, 'motion')
    trial.cameras = cameras + trial.da;
  else
    trial.points = points + trial.db;
  end
  trial.r = lm_linearize_obs(problem.calib, trial.cameras, trial.points, problem.obs, ...
                             problem.cam, problem.pt, problem.popts);
  trial.ok = true;
  phase.update = phase.update + toc(clock);
end
end
