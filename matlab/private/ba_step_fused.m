function [trial, phase] = ba_step_fused(problem, lambda, cameras, points, phase)
%BA_STEP_FUSED  The step of the joint adjustment by the fused calls: LM_REDUCE
%   linearises at CAMERAS, POINTS (through the lens at the present
%   estimate), weights by the loss, takes the held unknowns out, damps by
%   LAMBDA and reduces in one call; the system is factorised; LM_STEP
%   back-substitutes, steps and returns the trial estimate's costs (and
%   with a lens its coefficients). No array per observation passes through
%   the host, but for the trial's squared errors with a loss (its tail, see
%   bundle_adjust). TRIAL.da holds the increment of every camera's block, a
%   shared group's in each of its cameras; TRIAL.workers the most threads
%   a pass of LM_REDUCE ran.
p = problem.p;
ncams = problem.ncams;
npts = problem.npts;
list = {problem.calib, cameras, points, problem.obs, problem.cam, problem.pt};
trial = struct('ok', false, 'factorisation', '', 'ordering', []);
clock = tic;
[S, g, inverses, ok, ~, ~, trial.dU, trial.dV, trial.eA, trial.eB, trial.workers] = ...
    lm_reduce(list{:}, lambda, problem.side, problem.fopts);
phase.reduce = phase.reduce + toc(clock);
if ok
  clock = tic;
  [x, ok, trial.factorisation, trial.ordering] = ba_solve(S, g, problem);
  clear S g;
  phase.solve = phase.solve + toc(clock);
end
if ~ok
  return;
end
clock = tic;
% The trial's errors only with a loss (their squares give its tail). The
% new coefficients are stepped here, as LM_STEP's seventh result would step
% them, so that a lens alone does not ask for the errors in front of it.
robust = ~strcmp(problem.loss, 'none');
out = cell(1, 5 + robust);
if strcmp(problem.side, 'points')
  [out{:}] = lm_step(list{:}, x, trial.eB, inverses, 'points', problem.fopts);
  trial.da = camera_increments(problem, x);
  trial.db = out{1};
else
  [out{:}] = lm_step(list{:}, x, trial.eA, inverses, 'cameras', problem.fopts);
  trial.da = out{1};
  trial.db = reshape(x(1:3 * npts), 3, npts);
end
clear x inverses;
[~, trial.cameras, trial.points, trial.cost, trial.plain] = out{1:5};
trial.s = [];
if robust
  trial.s = sum(out{6} .^ 2, 1);
end
if problem.lens.m > 0
  trial.distortion = problem.fopts.distortion;
  if problem.lens.estimated
    trial.distortion = trial.distortion + trial.da(problem.d + 1:end, :);
  end
end
trial.ok = true;
phase.update = phase.update + toc(clock);
end

function da = camera_increments(problem, x)
% The increments of the cameras' P-row blocks from the reduced layout: P
% per camera, or with shared groups the 6 pose rows of every camera
% followed by each group's P - 6 rows, which each of its cameras takes.
p = problem.p;
ncams = problem.ncams;
if numel(x) == p * ncams
  da = reshape(x, p, ncams);
  return;
end
q = p - 6;
da = zeros(p, ncams);
da(1:6, :) = reshape(x(1:6 * ncams), 6, ncams);
shared = reshape(x(6 * ncams + (1:q * problem.lens.ngroups)), q, problem.lens.ngroups);
da(7:p, :) = shared(:, problem.lens.groups);
end
