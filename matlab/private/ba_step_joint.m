function [trial, phase] = ba_step_joint(problem, sys, Ustar, Vstar, cameras, points, phase)
%BA_STEP_JOINT  The step of the joint adjustment: the reduced system of the
%   problem's side by LM_SCHUR, factorised, and the other side's increments,
%   the trial estimate and its projections (and with a lens its
%   coefficients) by LM_UPDATE_OBS. TRIAL.da holds the increment of every
%   camera's block, a shared group's in each of its cameras.
p = problem.p;
ncams = problem.ncams;
npts = problem.npts;
trial = struct('ok', false, 'factorisation', '', 'ordering', []);
clock = tic;
[S, g, inverses, ok] = lm_schur(reshape(Ustar, p, p, ncams), reshape(Vstar, 3, 3, npts), sys.W, ...
                                sys.eA, sys.eB, problem.cam, problem.pt, problem.side, problem.popts);
clear Ustar Vstar;
phase.reduce = phase.reduce + toc(clock);
if ok
  clock = tic;
  [x, ok, trial.factorisation, trial.ordering] = ba_solve(S, g, problem.ordering);
  clear S g;
  phase.solve = phase.solve + toc(clock);
end
if ok
  clock = tic;
  out = cell(1, 4 + (problem.lens.m > 0));
  args = {problem.calib, cameras, points, problem.obs, problem.cam, problem.pt, problem.side, ...
          problem.popts};
  if strcmp(problem.side, 'points')
    [out{:}] = lm_update_obs(sys.W, x, sys.eB, inverses, args{:});
    trial.da = camera_increments(problem, x);
    trial.db = out{1};
  else
    [out{:}] = lm_update_obs(sys.W, x, sys.eA, inverses, args{:});
    trial.da = camera_increments(problem, out{1});
    trial.db = reshape(x(1:3 * npts), 3, npts);
  end
  clear x inverses;
  [~, trial.cameras, trial.points, X] = out{1:4};
  if problem.lens.m > 0
    trial.distortion = out{5};
  end
  trial.r = problem.obs - X;
  trial.ok = true;
  phase.update = phase.update + toc(clock);
end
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
