function [trial, phase] = ba_step_blocks(problem, sys, Ustar, Vstar, cameras, points, phase)
%BA_STEP_BLOCKS  The step of motion only (every point held: each camera's
%   D x D system alone) or structure only (every camera held: each point's
%   3 x 3 one), and the trial estimate's residuals.
clock = tic;
trial = struct('ok', false, 'factorisation', 'blocks');
motion = strcmp(problem.mode, 'motion');
if motion
  [da, ok] = ba_solve_blocks(Ustar, sys.eA);
  db = zeros(3, problem.npts);
else
  [db, ok] = ba_solve_blocks(Vstar, sys.eB);
  da = zeros(problem.d, problem.ncams);
end
clear Ustar Vstar;
phase.solve = phase.solve + toc(clock);
if ~ok
  return;
end
clock = tic;
if motion
  trial.cameras = cameras + da;
  trial.points = points;
else
  trial.cameras = cameras;
  trial.points = points + db;
end
trial.r = lm_linearize_obs(problem.calib, trial.cameras, trial.points, problem.obs, problem.cam, ...
                           problem.pt, problem.popts);
trial.da = da;
trial.db = db;
trial.ok = true;
phase.update = phase.update + toc(clock);
end
