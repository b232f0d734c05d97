function sys = ba_linearize(problem, cameras, points, s)
%BA_LINEARIZE  The blocks of motion or structure only at the present
%   estimate (U, V, eA, eB of LM_LINEARIZE_OBS; no W: one side is held
%   whole), reweighted by the loss at the present squared errors S, with
%   the held unknowns taken out. The joint adjustment's blocks never reach
%   the host: LM_REDUCE forms and holds them itself.
lopts = problem.popts;
if ~strcmp(problem.loss, 'none')
  % Iteratively reweighted: at the present errors, the gradient of the
  % robust cost is the weighted one and the weighted Gauss-Newton blocks
  % its model's curvature.
  lopts.weights = ba_weights(s, problem.loss, problem.loss_scale);
end
[~, U, V, ~, eA, eB] = lm_linearize_obs(problem.calib, cameras, points, problem.obs, ...
                                        problem.cam, problem.pt, lopts);
% The held unknowns leave the system exactly: their rows and columns are
% zero but for a unit pivot, their right-hand sides zero, so their
% increments are exactly 0 and the free unknowns solve the system without
% them. Without a shared group no camera holds its pose alone.
held = problem.held;
all_cameras = true(1, problem.ncams);
[U, eA] = take_out(U, eA, held.rows, all_cameras);
[U, eA] = take_out(U, eA, true(1, problem.p), held.cameras);
if any(held.points)
  V(:, :, held.points) = repmat(eye(3), [1 1 nnz(held.points)]);
  eB(:, held.points) = 0;
end
sys = struct('U', U, 'V', V, 'eA', eA, 'eB', eB);
end

function [U, eA] = take_out(U, eA, rows, cameras)
% Rows ROWS of the blocks of CAMERAS (a mask) out of the system.
rows = find(rows);
if isempty(rows) || ~any(cameras)
  return;
end
p = size(U, 1);
U(rows, :, cameras) = 0;
U(:, rows, cameras) = 0;
U = reshape(U, p * p, []);
U(rows + p * (rows - 1), cameras) = 1;
U = reshape(U, p, p, []);
eA(rows, cameras) = 0;
end
