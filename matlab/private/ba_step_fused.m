function [trial, phase] = ba_step_fused(problem, lambda, cameras, points, phase)
%BA_STEP_FUSED  The step of the joint adjustment by the fused calls: LM_REDUCE
%   linearises at CAMERAS, POINTS, weights by the loss, takes the held
%   unknowns out, damps by LAMBDA and reduces in one call; the system is
%   factorised; LM_STEP back-substitutes, steps and returns the trial
%   estimate's costs. No array per observation passes through the host,
%   but for the trial's squared errors with a loss (its tail, see
%   bundle_adjust). The same bits as linearising, damping and reducing with
%   the three list plug-ins (BA_LINEARIZE, BA_DAMP, BA_STEP_JOINT).
p = problem.p;
ncams = problem.ncams;
npts = problem.npts;
list = {problem.calib, cameras, points, problem.obs, problem.cam, problem.pt};
trial = struct('ok', false, 'factorisation', '', 'ordering', []);
clock = tic;
[S, g, inverses, ok, ~, ~, trial.dU, trial.dV, trial.eA, trial.eB] = ...
    lm_reduce(list{:}, lambda, problem.side, problem.fopts);
phase.reduce = phase.reduce + toc(clock);
if ok
  clock = tic;
  [x, ok, trial.factorisation, trial.ordering] = ba_solve(S, g, problem.ordering);
  clear S g;
  phase.solve = phase.solve + toc(clock);
end
if ~ok
  return;
end
clock = tic;
robust = ~strcmp(problem.loss, 'none');
out = cell(1, 5 + robust);
if strcmp(problem.side, 'points')
  [out{:}] = lm_step(list{:}, x, trial.eB, inverses, 'points', problem.fopts);
  trial.da = reshape(x, p, ncams);
  trial.db = out{1};
else
  [out{:}] = lm_step(list{:}, x, trial.eA, inverses, 'cameras', problem.fopts);
  trial.da = out{1};
  trial.db = reshape(x, 3, npts);
end
clear x inverses;
[~, trial.cameras, trial.points, trial.cost, trial.plain] = out{1:5};
trial.s = [];
if robust
  trial.s = sum(out{6} .^ 2, 1);
end
trial.ok = true;
phase.update = phase.update + toc(clock);
end
