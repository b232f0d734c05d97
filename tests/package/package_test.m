function package_test(tarball, tests_dir, work, tree_mex_dir)
%PACKAGE_TEST  Install the package in a fresh prefix and try every function.
%   PACKAGE_TEST(TARBALL, TESTS_DIR, WORK, TREE_MEX_DIR), run by
%   run-package-test in an Octave whose HOME is a new folder: installs
%   TARBALL with pkg into WORK (prefix, architecture prefix and package list
%   all there), loads it, asks `help` of each function its INDEX lists,
%   checks that INDEX lists every function installed and that every script
%   of the tree's matlab/ (private/ included) is installed, runs
%   DEMO_LADYBUG and the example of LMPLUGINS_DATA's help from the package
%   alone, runs the Octave tests TESTS_DIR/test_*.m against the installed
%   functions, adjusts a small scene, compares the package's plug-ins with
%   the tree's own Octave builds in TREE_MEX_DIR bit for bit (when given),
%   and uninstalls. Any failure is an error.

% Both package lists in WORK as well: as root, pkg installs for the whole
% machine unless told otherwise, and this test must leave it as it was.
prefix = fullfile(work, 'prefix');
archprefix = fullfile(work, 'arch');
pkg('global_list', fullfile(work, 'global_packages'));
pkg('local_list', fullfile(work, 'octave_packages'));
pkg('prefix', prefix, archprefix);
if ~isempty(pkg('list'))
  error('package_test: the package lists in %s are not empty before the install', work);
end

pkg('install', '-local', tarball);
installed = pkg('list');
assert(numel(installed) == 1, 'package_test: pkg list shows %d packages', numel(installed));
name = installed{1}.name;
pkgdir = installed{1}.dir;
pkg('load', name);
printf('installed %s %s in %s\n', name, installed{1}.version, pkgdir);

% INDEX: every function once, and every function installed listed.
[desc, ~] = pkg('describe', '-verbose', name);
listed = {};
for c = 1:numel(desc{1}.provides)
  listed = [listed, desc{1}.provides{c}.functions];
end
archdir = fileparts(which('lm_linearize'));
files = [dir(fullfile(pkgdir, '*.m')); dir(fullfile(archdir, '*.mex'))];
present = unique(regexprep({files.name}, '\.(m|mex)$', ''));
assert(numel(unique(listed)) == numel(listed), 'package_test: INDEX lists a function twice');
missing = setdiff(present, listed);
extra = setdiff(listed, present);
assert(isempty(missing), 'package_test: INDEX does not list %s', strjoin(missing, ', '));
assert(isempty(extra), 'package_test: INDEX lists %s, which the package lacks', strjoin(extra, ', '));

% Each function comes from the package, plug-ins as .mex with their help
% beside them, and has help that opens with its H1 line.
for k = 1:numel(listed)
  f = listed{k};
  where = which(f);
  assert(strncmp(where, prefix, numel(prefix)) || strncmp(where, archprefix, numel(archprefix)), ...
         'package_test: %s comes from %s, not from the package', f, where);
  text = help(f);
  assert(strncmp(strtrim(text), upper(f), numel(f)), 'package_test: help %s has no H1 line', f);
end
printf('help: %d functions\n', numel(listed));

% Every script of the tree is installed, private helpers included, at the
% same place relative to the package's folder.
here = fileparts(mfilename('fullpath'));
root = fileparts(fileparts(here));
tree_scripts = scripts_below(fullfile(root, 'matlab'));
absent = setdiff(tree_scripts, scripts_below(pkgdir));
assert(isempty(absent), 'package_test: the package lacks %s', strjoin(absent, ', '));
printf('scripts: all %d of the tree installed\n', numel(tree_scripts));

% What a new user runs first, from the installed package alone (nothing of
% the tree on the path, the current folder a new one): the demo, which
% finds the bundled problem itself, and the example of LMPLUGINS_DATA's
% help, as it is written there.
entries = strsplit(path(), pathsep());
from_tree = entries(strncmp(entries, root, numel(root)) & ~strcmp(entries, here) ...
                   & ~strncmp(entries, work, numel(work)));
assert(isempty(from_tree), 'package_test: the tree is on the path: %s', strjoin(from_tree, ', '));
old = cd(fullfile(work, 'run'));
back = onCleanup(@() cd(old));
info = demo_ladybug();
png = fullfile(work, 'run', 'ladybug_convergence.png');
fid = fopen(png, 'r');
assert(fid >= 0, 'package_test: demo_ladybug wrote no %s', png);
magic = fread(fid, 8, 'uint8=>double')';
fclose(fid);
assert(isequal(magic, [137 80 78 71 13 10 26 10]), 'package_test: %s is not a PNG file', png);
% Against the reference solver's final cost on the same model and data.
assert(abs(info.final_cost / 14923.0795 - 1) < 1e-5, ...
       'package_test: demo_ladybug ends at cost %.4f, the reference at 14923.0795', info.final_cost);
example = run_example('lmplugins_data');
assert(isequal(size(example.cameras), [7, 49]) && example.info.iterations <= 5 ...
       && example.info.final_cost < 0.1 * example.info.initial_cost, ...
       'package_test: the example of help lmplugins_data did not adjust the Ladybug problem');
assert(strcmp(example.folder, fullfile(pkgdir, 'data')), ...
       'package_test: lmplugins_data() is %s, not the package''s data folder', example.folder);
clear back;
printf('demo_ladybug and the example of help lmplugins_data: run from the package\n');

% The tree's tests, run against the installed functions. They look for the
% bundled problem beside the scripts' folder (matlab/../data); in the
% package it is <package>/data, so a link puts it where they look.
link = fullfile(prefix, 'data');
symlink(fullfile(pkgdir, 'data'), link);
addpath(tests_dir);
tests = dir(fullfile(tests_dir, 'test_*.m'));
failed = {};
for k = 1:numel(tests)
  file = fullfile(tests_dir, tests(k).name);
  test_name = regexprep(tests(k).name, '\.m$', '');
  if ~isempty(strfind(fileread(file), 'embedded_call'))
    printf('%s: skipped (compares with the embedded host, which the package does not have)\n', test_name);
    continue;
  end
  [n, of] = test(test_name, 'quiet', stdout);
  printf('%s: %d of %d passed\n', test_name, n, of);
  if n < of || of == 0
    failed{end + 1} = test_name;
  end
end
rmpath(tests_dir);
unlink(link);
assert(isempty(failed), 'package_test: tests failed: %s', strjoin(failed, ', '));

% A small bundle adjustment: four cameras round twenty points, perturbed.
rand('state', 5);
randn('state', 5);
ncams = 4;
npts = 20;
truth = [0.1 * randn(3, ncams); 0.2 * randn(2, ncams); 5 + rand(1, ncams); 500 + 10 * rand(1, ncams)];
points = rand(3, npts) - 0.5;
calib = [truth(7, :); truth(7, :); zeros(2, ncams)];
visible = ones(npts, ncams);
measured = lm_linearize(calib, truth, points, zeros(2, npts, ncams), visible);
start = truth;
start(1:6, :) = start(1:6, :) + 1e-2 * randn(6, ncams);
[cameras, ~, info] = bundle_adjust(calib, start, points + 1e-2 * randn(3, npts), measured, visible);
printf('bundle_adjust: cost %.3g -> %.3g in %d iterations (%s)\n', info.initial_cost, ...
       info.final_cost, info.iterations, info.stop_reason);
assert(info.initial_cost > 10 && info.final_cost < 1e-8 * info.initial_cost, ...
       'package_test: bundle_adjust did not converge');
assert(size(cameras, 2) == ncams);

% The package's plug-ins against the tree's Octave builds of the same
% sources: the same bits. A copy under another file name is another function.
if nargin > 3 && ~isempty(tree_mex_dir)
  tree = fullfile(work, 'tree');
  mkdir(tree);
  for f = {'lm_linearize', 'lm_update', 'stepfit'}
    copyfile(fullfile(tree_mex_dir, [f{1} '.mex']), fullfile(tree, ['tree_' f{1} '.mex']));
  end
  addpath(tree);
  noisy = measured + randn(size(measured));
  a = cell(1, 9);
  b = cell(1, 9);
  [a{:}] = lm_linearize(calib, start, points, noisy, visible);
  [b{:}] = tree_lm_linearize(calib, start, points, noisy, visible);
  assert(isequal(a, b), 'package_test: lm_linearize differs from the tree''s build');
  V = a{6};
  Vinv = zeros(size(V));
  for j = 1:npts
    Vinv(:, :, j) = inv(V(:, :, j) + eye(3));
  end
  da = 1e-3 * randn(size(start));
  args = {a{7}, da, a{9}, Vinv, calib, start, points, noisy, visible};
  a = cell(1, 4);
  b = cell(1, 4);
  [a{:}] = lm_update(args{:});
  [b{:}] = tree_lm_update(args{:});
  assert(isequal(a, b), 'package_test: lm_update differs from the tree''s build');
  D = randn(50, 5);
  args = {D, D * randn(5, 1), ones(50, 1), 40, 0.5, zeros(1, 5), 1e-3};
  a = cell(1, 6);
  b = cell(1, 6);
  [a{:}] = stepfit(args{:});
  [b{:}] = tree_stepfit(args{:});
  assert(isequal(a, b), 'package_test: stepfit differs from the tree''s build');
  rmpath(tree);
  printf('lm_linearize, lm_update, stepfit: the same bits as %s\n', tree_mex_dir);
end

pkg('unload', name);
pkg('uninstall', '-local', name);
assert(isempty(pkg('list')), 'package_test: the package is still listed after pkg uninstall');
assert(~exist(pkgdir, 'dir') && ~exist(archdir, 'dir'), ...
       'package_test: pkg uninstall left %s or %s', pkgdir, archdir);
printf('uninstalled\n');
end

% The .m files below FOLDER, as paths relative to it.
function names = scripts_below(folder)
names = {};
listing = dir(folder);
for k = 1:numel(listing)
  entry = listing(k);
  if entry.isdir && ~any(strcmp(entry.name, {'.', '..'}))
    names = [names, strcat([entry.name '/'], scripts_below(fullfile(folder, entry.name)))]; %#ok<AGROW>
  elseif ~entry.isdir && numel(entry.name) > 2 && strcmp(entry.name(end - 1:end), '.m')
    names{end + 1} = entry.name; %#ok<AGROW>
  end
end
end

% Runs the code of the Example block of NAME's help (its indented lines up
% to the first blank one) and returns the variables it made.
function vars = run_example(name)
lines = strsplit(help(name), "\n", "CollapseDelimiters", false);
at = find(~cellfun(@isempty, regexp(lines, '^\s*Example', 'once')), 1);
assert(~isempty(at), 'package_test: help %s has no example', name);
last = at + find(cellfun(@(l) isempty(strtrim(l)), lines(at + 1:end)), 1) - 1;
code = strjoin(lines(at + 1:last), "\n");
printf('running the example of help %s:\n%s\n', name, code);
vars = evaluate(code);
end

% Names of its own end in ___, so that the example's variables cannot
% overwrite them.
function vars___ = evaluate(code___)
eval(code___);
names___ = setdiff(who(), {'code___'});
vars___ = struct();
for k___ = 1:numel(names___)
  vars___.(names___{k___}) = eval(names___{k___});
end
end
