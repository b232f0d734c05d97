% The list plug-ins' worker threads as Octave holds them: alive from call to
% call, ended by `clear mex`, `clear all` or clearing the plug-in by name,
% started afresh on the next load, and no obstacle to leaving Octave. Each
% case runs in an Octave of its own, so that a hang or crash there fails
% the case here instead of stopping the suite; run by `test test_worker_pool`.

%!function script = pool_script (release)
%! % 40,000 observations in 20 blocks: eight workers at 8 threads, seven of
%! % them the pool's. The threads of this process are /proc/self/task. What
%! % must outlive `clear all` waits in the environment.
%! setup = {
%!   'tasks = @() numel (dir (''/proc/self/task'')) - 2;'
%!   'ncams = 20; npts = 2000;'
%!   'calib = repmat ([500; 500; 320; 240], 1, ncams);'
%!   'cams = [0.01 * sin(1:ncams); 0.01 * cos(1:ncams); zeros(1, ncams); 0.1 * (1:ncams); zeros(2, ncams); 500 * ones(1, ncams)];'
%!   'pts = [sin(1:npts); cos(1:npts); 6 + mod(1:npts, 7) / 7];'
%!   '[pt, cam] = ndgrid (1:npts, 1:ncams); cam = cam(:)''; pt = pt(:)'';'
%!   'obs = 300 + 40 * [sin(1:numel(cam)); cos(1:numel(cam))];'
%!   'opts = struct (''threads'', 8, ''derivatives'', ''exact'');'};
%! script = [setup; {
%!   'setenv (''POOL_BEFORE'', num2str (tasks ()));'
%!   '[e1, U1, V1] = lm_linearize_obs (calib, cams, pts, obs, cam, pt, opts);'
%!   'if (tasks () <= str2double (getenv (''POOL_BEFORE''))) error (''no pool threads alive after a call''); end'
%!   'for k = 1:5 [e2, U2, V2] = lm_linearize_obs (calib, cams, pts, obs, cam, pt, opts); end'
%!   'if (! isequal ({e1, U1, V1}, {e2, U2, V2})) error (''calls disagree''); end'
%!   release}; setup; {
%!   'left = tasks () - str2double (getenv (''POOL_BEFORE''));'
%!   'unloaded = isempty (strfind (fileread (''/proc/self/maps''), ''lm_linearize_obs.mex''));'
%!   'if (unloaded && left != 0) error (''%d threads left after %s unloaded the plug-in'', left, getenv (''POOL_RELEASE'')); end'
%!   'if (unloaded) printf (''unloaded\n''); end'
%!   '[e3, U3, V3] = lm_linearize_obs (calib, cams, pts, obs, cam, pt, opts);'
%!   '[e4, U4, V4] = lm_linearize_obs (calib, cams, pts, obs, cam, pt, struct (''threads'', 1, ''derivatives'', ''exact''));'
%!   'if (! isequal ({e3, U3, V3}, {e4, U4, V4})) error (''the second load disagrees with one thread''); end'
%!   'printf (''pool case done\n'');'
%!   'exit (0);'}];
%! script = sprintf ("setenv ('POOL_RELEASE', '%s');\n%s\n", release, strjoin (script', "\n"));

%!test
%! octave = fullfile (OCTAVE_HOME (), 'bin', 'octave-cli');
%! plugins = fileparts (which ('lm_linearize_obs'));
%! % Octave 7 keeps the plug-in loaded on `clear mex` (its threads then stay
%! % with it); '' leaves Octave with the pool alive.
%! unloads = 0;
%! for release = {'clear mex', 'clear functions', 'clear all', 'clear lm_linearize_obs', ''}
%!   file = [tempname() '.m'];
%!   fid = fopen (file, 'w');
%!   fprintf (fid, "addpath ('%s');\n%s", plugins, pool_script (release{1}));
%!   fclose (fid);
%!   [status, out] = system (sprintf ('timeout 120 "%s" --no-gui --no-history --norc --no-window-system "%s" 2>&1', octave, file));
%!   delete (file);
%!   assert (status == 0 && ! isempty (strfind (out, 'pool case done')), ...
%!           sprintf ('release by "%s": status %d, output:\n%s', release{1}, status, out));
%!   unloads += ! isempty (strfind (out, 'unloaded'));
%! end
%! assert (unloads > 0, 'no case unloaded the plug-in');
