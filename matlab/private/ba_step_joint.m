function [trial, phase] = ba_step_joint(problem, sys, Ustar, Vstar, cameras, points, phase)
%BA_STEP_JOINT  The step of the joint adjustment: the reduced system of the
%   problem's side by LM_SCHUR, factorised, and the other side's increments,
%   the trial estimate and its projections by LM_UPDATE_OBS.
d = problem.d;
ncams = problem.ncams;
npts = problem.npts;
trial = struct('ok', false, 'factorisation', '');
clock = tic;
[S, g, inverses, ok] = lm_schur(reshape(Ustar, d, d, ncams), reshape(Vstar, 3, 3, npts), sys.W, ...
                                sys.eA, sys.eB, problem.cam, problem.pt, problem.side, problem.popts);
clear Ustar Vstar;
phase.reduce = phase.reduce + toc(clock);
if ok
  clock = tic;
  % The structure of S is the same at every step, and so is the choice.
  trial.factorisation = ba_factorisation(S);
  [x, ok] = ba_solve(S, g, trial.factorisation);
  clear S g;
  phase.solve = phase.solve + toc(clock);
end
if ok
  clock = tic;
  if strcmp(problem.side, 'points')
    trial.da = reshape(x, d, ncams);
    [trial.db, trial.cameras, trial.points, X] = lm_update_obs(sys.W, trial.da, sys.eB, inverses, ...
        problem.calib, cameras, points, problem.obs, problem.cam, problem.pt, 'points', problem.popts);
  else
    trial.db = reshape(x, 3, npts);
    [trial.da, trial.cameras, trial.points, X] = lm_update_obs(sys.W, trial.db, sys.eA, inverses, ...
        problem.calib, cameras, points, problem.obs, problem.cam, problem.pt, 'cameras', problem.popts);
  end
  clear x inverses;
  trial.r = problem.obs - X;
  trial.ok = true;
  phase.update = phase.update + toc(clock);
end
end
