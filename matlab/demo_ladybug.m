function info = demo_ladybug(bal_file, png_file)
%DEMO_LADYBUG  Bundle adjustment of the Ladybug problem, one focal length per camera.
%   INFO = DEMO_LADYBUG(BAL_FILE, PNG_FILE) reads the BAL problem BAL_FILE
%   (by default data/problem-49-7776-pre.txt.bz2 beside this folder), adjusts
%   every camera (rotation, translation and focal length: d = 7) and every
%   point with BUNDLE_ADJUST on the observation list, with exact
%   derivatives, printing one line per iteration and a summary beside a
%   reference run (its final cost, and the relative difference), and writes
%   a convergence plot (cost per iteration and a histogram of the final
%   reprojection errors) to PNG_FILE (by default ladybug_convergence.png in
%   the current folder).
%
%   Needs LM_LINEARIZE_OBS, LM_SCHUR and LM_UPDATE_OBS on the path (in GNU
%   Octave: build/octave).
%
%   Example:
%     addpath('build/octave'); addpath('matlab');
%     demo_ladybug('data/problem-49-7776-pre.txt.bz2', 'build/ladybug.png');
%
%   See also: BUNDLE_ADJUST, READ_BAL.

here = fileparts(mfilename('fullpath'));
if nargin < 1 || isempty(bal_file)
  bal_file = fullfile(here, '..', 'data', 'problem-49-7776-pre.txt.bz2');
end
if nargin < 2 || isempty(png_file)
  png_file = fullfile(pwd, 'ladybug_convergence.png');
end

[calib, cameras, points, obs, cam, pt] = read_bal(bal_file, 7, 'list');
fprintf('Ladybug: %d cameras, %d points, %d observations; d = %d parameters per camera\n', ...
        size(cameras, 2), size(points, 2), size(obs, 2), size(cameras, 1));
fprintf('(radial distortion ignored: pinhole model)\n\n');

% The count of points behind their cameras goes into the summary instead.
previous = warning('off', 'bundle_adjust:behindCamera');
restore = onCleanup(@() warning(previous));
[cameras, points, info] = bundle_adjust(calib, cameras, points, obs, cam, pt, ...
                                        'Derivatives', 'exact', 'Verbose', true);

% The final errors, from a fresh projection of the result.
e = lm_linearize_obs(calib, cameras, points, obs, cam, pt);
errors = sqrt(sum(e .^ 2, 1));

reference = 14923.08;
phase = info.phase_seconds;
fprintf('\n');
fprintf('stopped: %s\n', info.stop_reason);
fprintf('cost       %12.2f -> %10.2f   (1/2 sum of squared residuals)\n', info.initial_cost, ...
        info.final_cost);
fprintf('RMS error  %12.3f -> %10.3f px\n', info.initial_rms, info.final_rms);
fprintf('iterations %d, %.2f s: linearise %.2f, reduce %.2f, solve %.2f, update %.2f\n', ...
        info.iterations, info.seconds(end), phase.linearize, phase.reduce, phase.solve, ...
        phase.update);
fprintf('%s derivatives, %s eliminated, %s factorisation\n', info.derivatives, info.eliminate, ...
        info.factorisation);
fprintf('observations behind their camera or on its principal plane at the start: %d\n', ...
        info.behind);
fprintf(['reference: Ceres Solver (automatic derivatives, LM, sparse Schur): ' ...
         '850929.2 -> 14923.08 (RMS 0.968 px), 26 iterations, 1.4 s on one thread\n']);
fprintf('final cost %.2f, reference %.2f: relative difference %+.1e\n', info.final_cost, ...
        reference, info.final_cost / reference - 1);

plot_convergence(info, errors, png_file);
fprintf('convergence plot: %s\n', png_file);
end

function plot_convergence(info, errors, png_file)
if exist('OCTAVE_VERSION', 'builtin')
  % Headless: gnuplot draws into the file, no window system needed.
  warning('off', 'Octave:gnuplot-graphics');
  graphics_toolkit('gnuplot');
end
fig = figure('visible', 'off');
set(fig, 'PaperUnits', 'inches', 'PaperPosition', [0 0 10 4.2]);
subplot(1, 2, 1);
semilogy(info.iteration, info.cost, '-o');
hold on;
semilogy(info.iteration(~info.accepted), info.cost(~info.accepted), 'rx');
hold off;
grid on;
xlabel('iteration');
ylabel('cost (1/2 sum of squared residuals)');
title('Convergence (x: rejected step)');
subplot(1, 2, 2);
hist(errors, 60);
xlabel('reprojection error (px)');
ylabel('observations');
title(sprintf('Final errors, RMS %.3f px', info.final_rms));
print(fig, '-dpng', '-r100', png_file);
close(fig);
end
