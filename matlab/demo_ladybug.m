function info = demo_ladybug(bal_file, png_file)
%DEMO_LADYBUG  Bundle adjustment of the Ladybug problem, one focal length per camera.
%   INFO = DEMO_LADYBUG() reads the bundled Ladybug problem (49 cameras,
%   7776 points, 31843 observations), adjusts every camera (rotation,
%   translation and focal length: d = 7) and every point with BUNDLE_ADJUST
%   on the observation list, with exact derivatives, printing one line per
%   iteration and a summary beside a reference solver's run on the same
%   model and data, and writes a convergence plot to
%   ladybug_convergence.png in the current folder. INFO is BUNDLE_ADJUST's.
%
%   DEMO_LADYBUG(BAL_FILE, PNG_FILE) adjusts the BAL problem BAL_FILE
%   instead (empty: the bundled one) and writes the plot to PNG_FILE. The
%   reference figures are shown only for the Ladybug problem.
%
%   The plot has four panels: the cost above the final one per iteration
%   (log scale, rejected steps marked, the reference's final cost as a
%   line), the RMS reprojection error in pixels, the seconds of each
%   iteration (the reference's mean as a line), and a histogram of the
%   final reprojection errors with log counts, so that the last percent of
%   the errors, the tail, shows.
%
%   Needs LM_LINEARIZE_OBS, LM_SCHUR and LM_UPDATE_OBS on the path (the
%   installed package has them; in the source tree, build/octave).
%
%   Example:
%     info = demo_ladybug();
%     demo_ladybug(lmplugins_data('problem-49-7776-pre.txt.bz2'), ...
%                  fullfile(tempdir, 'ladybug.png'));
%
%   See also: BUNDLE_ADJUST, READ_BAL, LMPLUGINS_DATA.

if nargin < 1 || isempty(bal_file)
  bal_file = lmplugins_data('problem-49-7776-pre.txt.bz2');
end
if nargin < 2 || isempty(png_file)
  png_file = fullfile(pwd, 'ladybug_convergence.png');
end

[calib, cameras, points, obs, cam, pt] = read_bal(bal_file, 7, 'list');
counts = [size(cameras, 2), size(points, 2), size(obs, 2)];
fprintf('%s: %d cameras, %d points, %d observations; d = %d parameters per camera\n', ...
        problem_name(bal_file), counts, size(cameras, 1));
fprintf('(radial distortion ignored: pinhole model)\n\n');

% The count of points behind their cameras goes into the summary instead.
previous = warning('off', 'bundle_adjust:behindCamera');
restore = onCleanup(@() warning(previous));
[~, ~, info, errors] = bundle_adjust(calib, cameras, points, obs, cam, pt, ...
                             'Derivatives', 'exact', 'Verbose', true);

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

reference = [];
if isequal(counts, [49, 7776, 31843])
  reference = ladybug_reference();
  fprintf('reference: %s: %.1f -> %.4f (RMS %.3f px), %d iterations, %.3g s\n', ...
          reference.solver, reference.initial_cost, reference.final_cost, ...
          sqrt(2 * reference.final_cost / counts(3)), reference.iterations, reference.seconds);
  fprintf('final cost %.4f, reference %.4f: relative difference %+.1e\n', info.final_cost, ...
          reference.final_cost, info.final_cost / reference.final_cost - 1);
end

plot_convergence(info, errors, reference, png_file);
fprintf('convergence plot: %s\n', png_file);
end

function reference = ladybug_reference()
% Ceres Solver 2.1 on the same model and file (bench/compare/run-solve-bench,
% Release build, one thread, one BLAS thread; the table of BENCHMARKS.md).
reference = struct('name', 'Ceres', ...
                   'solver', 'Ceres Solver (automatic derivatives, LM, sparse Schur, one thread)', ...
                   'initial_cost', 850929.2, 'final_cost', 14923.0795, 'iterations', 27, ...
                   'seconds', 0.754);
end

function name = problem_name(file)
[~, name] = fileparts(file);
name = regexprep(name, '\.txt$', '');
if strcmp(name, 'problem-49-7776-pre')
  name = 'Ladybug';
end
end

function plot_convergence(info, errors, reference, png_file)
if exist('OCTAVE_VERSION', 'builtin')
  % Headless: gnuplot draws into the file, no window system needed.
  warning('off', 'Octave:gnuplot-graphics');
  graphics_toolkit('gnuplot');
end
fig = figure('visible', 'off');
closer = onCleanup(@() close(fig));
set(fig, 'PaperUnits', 'inches', 'PaperPosition', [0 0 12 8.5]);
it = info.iteration(:);
rejected = ~info.accepted(:);
nobs = info.observations;
% The reference's lines: its final cost above ours (none where ours is not
% the lower: a log axis cannot show it), its RMS, its mean iteration.
ref_cost = [];
ref_rms = [];
ref_ms = [];
if ~isempty(reference)
  if reference.final_cost > info.final_cost
    ref_cost = reference.final_cost - info.final_cost;
  end
  ref_rms = sqrt(2 * reference.final_cost / nobs);
  ref_ms = 1000 * reference.seconds / reference.iterations;
end

% The cost above the final one: every iteration's progress shows over many
% decades, where the cost itself flattens into one line after a few steps.
% The final iterate (zero) has no place on the log axis; the title has it.
subplot(2, 2, 1);
excess = info.cost(:) - info.final_cost;
shown = excess > 0;
semilogy(it(shown), excess(shown), '-o', 'color', [0 0.45 0.74]);
hold on;
legends = {'bundle_adjust'};
if any(shown & rejected)
  semilogy(it(shown & rejected), excess(shown & rejected), 'rx', 'markersize', 10, 'linewidth', 2);
  legends{end + 1} = 'rejected step';
end
if ~isempty(ref_cost)
  semilogy(it([1 end]), ref_cost * [1 1], '--k', 'linewidth', 1.5);
  legends{end + 1} = sprintf('%s final cost %.4f', reference.name, reference.final_cost);
end
hold off;
grid on;
xlim([it(1), max(it(end), 1)]);
% Room below the lowest line, so that it does not read as the axis.
floor_line = min([excess(shown); ref_cost]);
if ~isempty(floor_line)
  ylim([floor_line / 5, 5 * max(excess)]);
end
show_legend(legends);
xlabel('iteration');
ylabel('cost - final cost');
title(sprintf('Cost above the final %.4f (1/2 sum of squared errors)', info.final_cost));

% The RMS reprojection error in pixels.
subplot(2, 2, 2);
semilogy(it, info.rms(:), '-o', 'color', [0 0.45 0.74]);
legends = {'bundle_adjust'};
if ~isempty(ref_rms)
  hold on;
  semilogy(it([1 end]), ref_rms * [1 1], '--k', 'linewidth', 1.5);
  hold off;
  legends{end + 1} = sprintf('%s final %.4f px', reference.name, ref_rms);
end
grid on;
xlim([it(1), max(it(end), 1)]);
low = min(info.rms) / 1.05;
high = max(info.rms) * 1.05;
ylim([low, high]);
ticks = nice_log_ticks(low, high);
set(gca, 'ytick', ticks, 'yticklabel', arrayfun(@(t) sprintf('%g', t), ticks, 'UniformOutput', false));
show_legend(legends);
xlabel('iteration');
ylabel('RMS reprojection error (px)');
title(sprintf('RMS error %.3f -> %.4f px', info.initial_rms, info.final_rms));

% The seconds of each iteration (rejected steps skip the linearisation).
subplot(2, 2, 3);
ms = 1000 * diff(info.seconds(:));
if isempty(ms)
  ms = 0;
end
bar(it(2:end), ms, 0.8, 'facecolor', [0 0.45 0.74]);
legends = {'bundle_adjust'};
hold on;
if any(rejected(2:end))
  late = rejected(2:end);
  bar(it([false; late]), ms(late), 0.8, 'facecolor', [0.85 0.2 0.1]);
  legends{end + 1} = 'rejected step';
end
if ~isempty(ref_ms)
  plot([0.5, max(it(end), 1) + 0.5], ref_ms * [1 1], '--k', 'linewidth', 1.5);
  legends{end + 1} = sprintf('%s mean %.1f ms', reference.name, ref_ms);
end
hold off;
grid on;
xlim([0.5, max(it(end), 1) + 0.5]);
ylim([0, 1.3 * max([ms; ref_ms])]);
show_legend(legends);
xlabel('iteration');
ylabel('milliseconds');
title(sprintf('Time per iteration: %d in %.2f s', info.iterations, info.seconds(end)));

% The final errors, log counts: the few large errors stay visible.
subplot(2, 2, 4);
errors = sort(errors.observation(:));
width = bin_width(errors(end));
edges = (0:ceil(errors(end) / width)) * width;
if numel(edges) < 2
  edges = [0, width];
end
counts = accumarray(min(floor(errors / width) + 1, numel(edges) - 1), 1, [numel(edges) - 1, 1]);
% Each bin as a bar from 0.5, below the first decade, so that a bin of one
% observation shows.
x = reshape([edges(1:end - 1); edges(1:end - 1); edges(2:end); edges(2:end)], [], 1);
y = reshape([0.5 * ones(1, numel(counts)); counts'; counts'; 0.5 * ones(1, numel(counts))], [], 1);
y(y < 0.5) = 0.5;
semilogy(x, y, '-', 'color', [0 0.45 0.74], 'linewidth', 1.5);
hold on;
median_error = errors(ceil(0.5 * numel(errors)));
p99 = errors(ceil(0.99 * numel(errors)));
top = 2 * max(counts);
semilogy(median_error * [1 1], [0.5, top], '-', 'color', [0.2 0.6 0.2], 'linewidth', 2.5);
semilogy(p99 * [1 1], [0.5, top], '-', 'color', [0.85 0.2 0.1], 'linewidth', 2.5);
hold off;
grid on;
xlim([0, edges(end)]);
ylim([0.5, top]);
show_legend({sprintf('%.2g px bins', width), sprintf('median %.2f px', median_error), ...
             sprintf('99%% below %.2f px', p99)});
decades = 10 .^ (0:floor(log10(top)));
set(gca, 'ytick', decades, 'yticklabel', arrayfun(@(t) sprintf('%g', t), decades, 'UniformOutput', false));
xlabel('reprojection error (px)');
ylabel('observations');
title(sprintf('Final errors of %d observations, largest %.1f px', nobs, errors(end)));

print(fig, '-dpng', '-r100', png_file);
end

function show_legend(labels)
% Names such as bundle_adjust as they are, not as subscripts.
h = legend(labels{:}, 'location', 'northeast');
set(h, 'interpreter', 'none');
end

function ticks = nice_log_ticks(low, high)
% 1-2-5 ticks (or finer where that gives fewer than five) in [low, high],
% so that a log axis spanning less than a decade still has labels.
for steps = {[1 2 5], [1 1.5 2 3 5 7], [1 1.2 1.5 2 2.5 3 4 5 6 7 8 9]}
  decades = floor(log10(low)):ceil(log10(high));
  ticks = reshape(steps{1}' * 10 .^ decades, 1, []);
  ticks = ticks(ticks >= low & ticks <= high);
  if numel(ticks) >= 5
    return;
  end
end
end

function width = bin_width(largest)
% A 1-2-5 width giving about 60 bins up to the largest error.
raw = max(largest, eps) / 60;
decade = 10 ^ floor(log10(raw));
steps = [1 2 5 10] * decade;
width = steps(find(steps >= raw, 1));
end
