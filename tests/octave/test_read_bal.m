% Tests of the host script's BAL reader read_bal.m, run by `test test_read_bal`.

%!function name = write_text (text)
%!  name = [tempname() '.txt'];
%!  fid = fopen (name, 'w');
%!  fputs (fid, text);
%!  fclose (fid);
%!endfunction

%!function R = by_exponential (w)
%!  % An independent Rodrigues: the exponential of the cross-product matrix.
%!  R = expm ([0 -w(3) w(2); w(3) 0 -w(1); -w(2) w(1) 0]);
%!endfunction

%!shared tiny, bal_cams, bal_pts, ladybug
%! % Two cameras, three points, four observations; the first camera has
%! % distortion terms, which the reader drops.
%! bal_cams = [0.01 -0.02 0.03 0.1 0.2 -5 400 0.1 0.01; -0.05 0.1 0.02 -0.3 0 -6 420 0 0]';
%! bal_pts = [0.1 0.2 0.3; -0.2 0.1 0; 0.3 -0.1 0.2]';
%! tiny = write_text (sprintf ('2 3 4\n0 0 -10.5 20.25\n1 0 5 -3\n0 2 1 2\n1 1 7 8\n%s', ...
%!                             sprintf ('%.17g\n', [bal_cams(:); bal_pts(:)])));
%! ladybug = fullfile (fileparts (which ('read_bal')), '..', 'data', 'problem-49-7776-pre.txt.bz2');

%!test
%! [calib, cameras, points, measured, visible] = read_bal(tiny);
%! assert (calib, [400 420; 400 420; 0 0; 0 0]);
%! assert (size (cameras), [7 2]);
%! assert (cameras(4:6, :), diag ([1 -1 -1]) * bal_cams(4:6, :));
%! assert (cameras(7, :), [400 420]);
%! assert (points, bal_pts);
%! assert (visible, [1 1; 0 1; 1 0]);
%! % Measured y is negated: this model has y down the image.
%! assert (measured(:, 1, 1), [-10.5; -20.25]);
%! assert (measured(:, 1, 2), [5; 3]);
%! assert (measured(:, 3, 1), [1; -2]);
%! assert (measured(:, 2, 2), [7; -8]);
%! assert (all (measured(:, 2, 1) == 0) && all (measured(:, 3, 2) == 0));

%!test
%! % The converted cameras project every point where the file's own model
%! % (P = R*X + t, p = -f*P(1:2)/P(3), without distortion) does, y negated.
%! [calib, cameras, points, measured, visible] = read_bal(tiny);
%! X = lm_linearize(calib, cameras, points, measured, ones(3, 2));
%! for i = 1:2
%!   for j = 1:3
%!     P = by_exponential (bal_cams(1:3, i)) * bal_pts(:, j) + bal_cams(4:6, i);
%!     p = -bal_cams(7, i) * P(1:2) / P(3);
%!     assert (X(:, j, i), [p(1); -p(2)], 1e-10);
%!   end
%! end

%!test
%! % The parameter count chooses where the intrinsics go.
%! [calib, cameras] = read_bal(tiny, 6);
%! assert (size (cameras), [6 2]);
%! assert (calib(1, :), [400 420]);
%! [~, cameras] = read_bal(tiny, 10);
%! assert (cameras(7:10, :), [400 420; 400 420; 0 0; 0 0]);

%!test
%! % Compressed, the same problem.
%! packed = [tempname() '.txt.bz2'];
%! assert (system (sprintf ('bzip2 -c "%s" > "%s"', tiny, packed)), 0);
%! a = cell(1, 5); b = cell(1, 5);
%! [a{:}] = read_bal(tiny);
%! [b{:}] = read_bal(packed);
%! delete (packed);
%! assert (b, a);

%!test
%! % The bundled Ladybug problem: its counts, and its published starting cost.
%! [calib, cameras, points, measured, visible] = read_bal(ladybug);
%! assert (size (cameras), [7 49]);
%! assert (size (points), [3 7776]);
%! assert (nnz (visible), 31843);
%! X = lm_linearize(calib, cameras, points, measured, visible);
%! r = reshape(measured - X, 2, []);
%! r = r(:, visible(:) ~= 0);
%! assert (sum (r(:) .^ 2) / 2, 850929.2, 0.05);

%!test
%! % The list form: the file's observations in the file's order, the same
%! % values as the grid holds for them.
%! [calib, cameras, points, obs, cam, pt] = read_bal(tiny, 7, 'list');
%! assert (cam, [1 2 1 2]);
%! assert (pt, [1 1 3 2]);
%! assert (obs, [-10.5 5 1 7; -20.25 3 -2 -8]);
%! g = cell(1, 5);
%! [g{:}] = read_bal(tiny);
%! assert ({calib, cameras, points}, g(1:3));
%! [~, ~, ~, ~, cam, pt] = read_bal(tiny, [], 'list');
%! assert (size (cam), [1 4]);

%!test
%! % Many blocks of the reader, with a number cut at every block boundary:
%! % each of the 17-digit values comes back exactly, in order.
%! rand ('state', 11);
%! ncams = 40; npts = 900; nobs = 700000;
%! cam = floor (ncams * rand (1, nobs));
%! pt = floor (npts * rand (1, nobs));
%! xy = 2000 * rand (2, nobs) - 1000;
%! rest = [0.1 * randn(3, ncams); randn(3, ncams); 500 + rand(1, ncams); zeros(2, ncams)];
%! X = randn (3, npts);
%! name = [tempname() '.txt'];
%! fid = fopen (name, 'w');
%! fprintf (fid, '%d %d %d\n', ncams, npts, nobs);
%! fprintf (fid, '%d %d %.17g %.17g\n', [cam; pt; xy]);
%! fprintf (fid, '%.17g\n', rest, X);
%! fclose (fid);
%! assert (dir (name).bytes > 2^24);
%! [calib, cameras, points, obs, c, p] = read_bal(name, 7, 'list');
%! delete (name);
%! assert (c, cam + 1);
%! assert (p, pt + 1);
%! assert (obs, [xy(1, :); -xy(2, :)]);
%! assert (points, X);
%! assert (cameras(7, :), rest(7, :));
%! % A pair listed twice is two observations in the list.
%! assert (numel (unique (c + ncams * p)) < nobs);

%!test
%! % Compressed, under a name the shell would otherwise split and expand:
%! % the same problem, and the unpacked copy is gone afterwards.
%! here = tempname ();
%! mkdir (here);
%! packed = fullfile (here, 'it''s a $(touch made) `touch made` problem.txt.bz2');
%! assert (system (sprintf ('bzip2 -c "%s" > %s', tiny, ['''' strrep(packed, '''', '''\''''') ''''])), 0);
%! previous = getenv ('TMPDIR');
%! setenv ('TMPDIR', here);
%! unwind_protect
%!   a = cell (1, 6); b = cell (1, 6);
%!   [a{:}] = read_bal(tiny, 7, 'list');
%!   [b{:}] = read_bal(packed, 7, 'list');
%!   left = dir (here);
%! unwind_protect_cleanup
%!   if (isempty (previous))
%!     unsetenv ('TMPDIR');
%!   else
%!     setenv ('TMPDIR', previous);
%!   end
%!   delete (packed);
%! end_unwind_protect
%! assert (b, a);
%! assert (sort ({left.name}), {'.', '..', 'it''s a $(touch made) `touch made` problem.txt.bz2'});
%! assert (~exist (fullfile (pwd, 'made'), 'file'));
%! rmdir (here);

%!error id=read_bal:noFile read_bal('/nonexistent/problem.txt')
%!error id=read_bal:badParameterCount read_bal(tiny, 5)
%!error id=read_bal:badParameterCount read_bal(tiny, 7.5)
%!error id=read_bal:badFile read_bal(write_text (sprintf ('2 3 4\n0 0 1 2\n')))
%!error id=read_bal:badFile read_bal(write_text (sprintf ('1 1 1\n0 3 1 2\n%s', sprintf ('%g\n', zeros (12, 1)))))
%!error id=read_bal:duplicateObservation read_bal(write_text (sprintf ('1 1 2\n0 0 1 2\n0 0 3 4\n%s', sprintf ('%g\n', zeros (12, 1)))))
%!error id=read_bal:badForm read_bal(tiny, 7, 'grid')
%!error id=read_bal:badForm read_bal(tiny, 7, 3)
% Truncated, too long, or something that is not a number: never a partial result.
%!error <holds 14 numbers, but its counts \(1 1 1\) need 19> read_bal(write_text (sprintf ('1 1 1\n0 0 1 2\n%s', sprintf ('%g\n', zeros (7, 1)))))
%!error <holds more numbers than its counts> read_bal(write_text (sprintf ('1 1 1\n0 0 1 2\n%s', sprintf ('%g\n', zeros (13, 1)))), 7, 'list')
%!error <line 2: "x" is not a number> read_bal(write_text (sprintf ('1 1 1\n0 0 x 2\n%s', sprintf ('%g\n', zeros (12, 1)))), 7, 'list')
%!error id=read_bal:badFile read_bal(write_text (sprintf ('1 1 -1\n')), 7, 'list')
%!error <index out of range> read_bal(write_text (sprintf ('1 1 1\n0 3 1 2\n%s', sprintf ('%g\n', zeros (12, 1)))), 7, 'list')
%!error id=read_bal:decompress
%! name = [tempname() '.bz2'];
%! fid = fopen (name, 'w'); fputs (fid, 'not compressed'); fclose (fid);
%! read_bal(name, 7, 'list');

%% ---- what a damaged file does: refused, with its file and line

%!function text = tiny_text (varargin)
%!  % The tiny problem as text, one value per line after the observations;
%!  % NAME, VALUE pairs replace its parts: 'observations' (4 x n, written
%!  % one per line), 'values' (the 27 + 9 camera and point values, one per
%!  % line) or 'tail' (text put in their place).
%!  opts = struct ('observations', [0 1 0 1; 0 0 2 1; -10.5 5 1 7; 20.25 -3 2 8], ...
%!                 'values', [0.01 -0.02 0.03 0.1 0.2 -5 400 0.1 0.01 -0.05 0.1 0.02 -0.3 0 -6 420 0 0 ...
%!                            0.1 0.2 0.3 -0.2 0.1 0 0.3 -0.1 0.2], 'tail', []);
%!  for k = 1:2:numel (varargin)
%!    opts.(varargin{k}) = varargin{k + 1};
%!  end
%!  text = [sprintf('2 3 4\n'), sprintf('%d %d %.17g %.17g\n', opts.observations)];
%!  if (ischar (opts.tail))
%!    text = [text, opts.tail];
%!  else
%!    text = [text, sprintf('%.17g\n', opts.values)];
%!  end
%!endfunction

%!function check_refused (cases, form)
%!  % Each row: name, file text, identifier, line (0: none named), part of
%!  % the message. Nothing may be returned from such a file.
%!  for k = 1:rows (cases)
%!    file = write_text (cases{k, 2});
%!    where = file;
%!    if (cases{k, 4} > 0)
%!      where = sprintf ('%s, line %d: ', file, cases{k, 4});
%!    end
%!    unwind_protect
%!      assert_error (@() read_bal (file, 7, form), ['read_bal:' cases{k, 3}], where, cases{k, 1});
%!      assert_error (@() read_bal (file, 7, form), ['read_bal:' cases{k, 3}], cases{k, 5}, cases{k, 1});
%!    unwind_protect_cleanup
%!      delete (file);
%!    end_unwind_protect
%!  end
%!endfunction

%!test
%! % Tokens that the host's scanner would take as something: the same
%! % grammar and messages as read_bundler's. Line 7 is the first camera's
%! % second value, line 11 its translation's z.
%! good = tiny_text ();
%! lines = strsplit (good, "\n");
%! edit = @(k, s) strjoin ([lines(1:k - 1), {s}, lines(k + 1:end)], "\n");
%! cases = {
%!   'double sign',     edit(11, '--5.207e+01'), 'badFile', 11, '"--5.207e+01" is not a number'
%!   'two dots',        edit(7, '1.5.3'), 'badFile', 7, '"1.5.3" is not a number'
%!   'lone sign',       edit(7, '+'), 'badFile', 7, '"+" is not a number'
%!   'inner sign',      edit(7, '1-2'), 'badFile', 7, '"1-2" is not a number'
%!   'NA',              edit(7, 'NA'), 'badFile', 7, '"NA" is not a number'
%!   'Inf',             edit(7, 'Inf'), 'badFile', 7, '"Inf" is not a number'
%!   'beyond doubles',  edit(7, '1e999'), 'badFile', 7, 'out of the range of doubles'
%!   'in the header',   edit(1, '2 3 4x'), 'badFile', 1, '"4x" is not a number'
%!   'control char',    edit(3, ["1 0 5", char(1), " -3"]), 'badFile', 3, 'is not a number'
%! };
%! check_refused (cases, 'list');
%! check_refused (cases(1:3, :), 'dense');

%!test
%! % A file cut inside its last number, even where what is left reads as a
%! % number and the counts are met: refused as truncated, naming its last
%! % line (the 32nd here). Files that end in a line break or other blank
%! % after their last number are whole.
%! v = [0.01 -0.02 0.03 0.1 0.2 -5 400 0.1 0.01 -0.05 0.1 0.02 -0.3 0 -6 420 0 0 ...
%!      0.1 0.2 0.3 -0.2 0.1 0 0.3 -0.1 0.2];
%! good = tiny_text ();
%! assert (good(end), "\n");
%! short = tiny_text ('values', [v(1:end - 1), 3.25]);
%! exponent = tiny_text ('tail', sprintf ('%.17g\n', v(1:end - 1)));
%! last_line = find (good(1:end - 1) == "\n", 1, 'last');
%! cases = {
%!   'cut after the dot',    short(1:end - 3), 'truncated', 32, 'ends inside a number'
%!   'cut before exponent',  [exponent, '-5.2070299568846060'], 'truncated', 32, 'cut short'
%!   'cut before the break', good(1:end - 1), 'truncated', 32, 'cut short'
%!   'cut a line off',       good(1:last_line), 'badFile', 0, 'holds 45 numbers, but its counts (2 3 4) need 46'
%!   'cut in the exponent',  [exponent, '-5.2070299568846060e'], 'badFile', 32, '"-5.2070299568846060e" is not a number'
%!   'empty problem, cut',   '0 0 0', 'truncated', 1, 'cut short'
%! };
%! check_refused (cases, 'list');
%! for tail = {"\n", " ", "\r\n", "\n\n"}
%!   a = cell (1, 7);
%!   file = write_text ([good(1:end - 1), tail{1}]);
%!   [a{:}] = read_bal (file, 7, 'list');
%!   delete (file);
%!   assert (a{3}(:, end), [0.3; -0.1; 0.2]);
%! end

%!test
%! % The layout: a value missing from one place and added in another no
%! % longer shifts every value after it. Lines: 1 counts, 2..5
%! % observations, 6..14 camera 0, 15..23 camera 1, 24..32 the points.
%! v = [0.01 -0.02 0.03 0.1 0.2 -5 400 0.1 0.01 -0.05 0.1 0.02 -0.3 0 -6 420 0 0 ...
%!      0.1 0.2 0.3 -0.2 0.1 0 0.3 -0.1 0.2];
%! one = @(x) sprintf ('%.17g\n', x);
%! o = [0 1 0 1; 0 0 2 1; -10.5 5 1 7; 20.25 -3 2 8];
%! rows_of = @(x, n) sprintf ([repmat('%.17g ', 1, n - 1), '%.17g\n'], x);
%! cases = {
%!   % The issue's case: a camera value deleted with its line and one added
%!   % at the end; camera 1 then has k1 = 0 as its focal length.
%!   'value moved',        tiny_text('values', [v([1:3 5:end]), 1]), 'badFile', 21, 'camera 1 has f = 0'
%!   'value blanked',      tiny_text('tail', [one(v(1:3)), "\n", one(v(5:end)), one(1)]), 'badFile', 9, 'a blank line inside the cameras'
%!   'two on a line',      tiny_text('tail', [one(v(1:2)), sprintf('%.17g %.17g\n', v(3:4)), one(v(5:end))]), 'badFile', 8, 'more numbers than value 3 of camera 0 has (1)'
%!   'point on one line',  tiny_text('tail', [one(v(1:18)), rows_of(v(19:21), 3), one(v(22:end))]), 'badFile', 25, 'ends after 1 of the 3 numbers of point 1'
%!   'observation short',  tiny_text('tail', one(v), 'observations', zeros(4, 0)), 'badFile', 0, 'holds 30 numbers'
%!   'observation split',  [sprintf('2 3 4\n0 0 -10.5\n20.25\n1 0 5 -3\n0 2 1 2\n1 1 7 8\n'), one(v)], 'badFile', 2, 'ends after 3 of the 4 numbers of observation 0'
%!   'observations joined', [sprintf('2 3 4\n0 0 -10.5 20.25 1 0 5 -3\n0 2 1 2\n1 1 7 8\n'), one(v)], 'badFile', 2, 'more numbers than observation 0 has (4)'
%!   'counts split',       [sprintf('2 3\n4\n'), sprintf('%d %d %.17g %.17g\n', o), one(v)], 'badFile', 1, 'ends after 2 of the 3 numbers of the line "ncams npts nobs"'
%!   'blank observation',  [sprintf('2 3 4\n0 0 -10.5 20.25\n\n1 0 5 -3\n0 2 1 2\n1 1 7 8\n'), one(v)], 'badFile', 3, 'a blank line inside the observations'
%!   'camera lines mixed', tiny_text('tail', [rows_of(v(1:9), 9), one(v(10:18)), one(v(19:end))]), 'badFile', 7, 'ends after 1 of the 9 numbers of camera 1'
%!   'camera row short',   tiny_text('tail', [rows_of(v(1:8), 8), rows_of(v(9:18), 10), rows_of(v(19:end), 3)]), 'badFile', 6, 'ends after 8 of the 9 numbers of camera 0'
%!   'f of 0',             tiny_text('values', [v(1:15), 0, v(17:end)]), 'badFile', 21, 'camera 1 has f = 0'
%!   'f below 0',          tiny_text('values', [v(1:6), -400, v(8:end)]), 'badFile', 12, 'camera 0 has f = -400'
%!   'camera index',       tiny_text('observations', [0 2 0 1; 0 0 2 1; -10.5 5 1 7; 20.25 -3 2 8]), 'badFile', 3, 'observation 1 has a camera index out of range: 2, where the cameras are 0 to 1'
%!   'point index',        tiny_text('observations', [0 1 0 1; 0 0 3 1; -10.5 5 1 7; 20.25 -3 2 8]), 'badFile', 4, 'observation 2 has a point index out of range: 3'
%! };
%! check_refused (cases, 'list');
%! check_refused (cases([1 2 end], :), 'dense');

%!test
%! % Layouts the file may have: one camera (point) per line reads as one
%! % value per line does; blank lines between sections are allowed; a
%! % camera with f <= 0 but no observations is read as it is.
%! v = [0.01 -0.02 0.03 0.1 0.2 -5 400 0.1 0.01 -0.05 0.1 0.02 -0.3 0 -6 420 0 0 ...
%!      0.1 0.2 0.3 -0.2 0.1 0 0.3 -0.1 0.2];
%! rows_of = @(x, n) sprintf ([repmat('%.17g ', 1, n - 1), '%.17g\n'], x);
%! want = cell (1, 7);
%! [want{:}] = read_bal (tiny, 7, 'list');
%! layouts = {
%!   tiny_text('tail', [rows_of(v(1:18), 9), rows_of(v(19:end), 3)])
%!   tiny_text('tail', [rows_of(v(1:18), 9), sprintf('%.17g\n', v(19:end))])
%!   tiny_text('tail', [sprintf('%.17g\n', v(1:18)), "\n\n", rows_of(v(19:end), 3)])
%!   strrep(tiny_text(), sprintf('\n1 1 7 8\n'), sprintf('\n1 1 7 8\n\r\n'))
%!   strrep(strrep(tiny_text(), "\n", "\r\n"), ' ', "\t")
%! };
%! for k = 1:numel (layouts)
%!   got = cell (1, 7);
%!   file = write_text (layouts{k});
%!   [got{:}] = read_bal (file, 7, 'list');
%!   delete (file);
%!   assert (isequal (got, want), 'layout %d', k);
%! end
%! % A third camera, unobserved, with f = 0.
%! file = write_text (strrep (tiny_text ('values', [v(1:18), zeros(1, 9), v(19:end)]), '2 3 4', '3 3 4'));
%! [calib, cameras] = read_bal (file, 7, 'list');
%! delete (file);
%! assert (cameras(7, :), [400 420 0]);

%!test
%! % Counts that the file cannot hold are refused before anything the size
%! % of the counts is allocated: a 14-byte header claiming 10^9
%! % observations, and the same header ahead of 17 MB of blanks (beyond the
%! % first block of the reader).
%! cases = {
%!   'short file', sprintf('0 0 1000000000\n'), 'badFile', 0, 'holds 3 numbers, but its counts (0 0 1000000000) need 4000000003'
%!   'large file', [sprintf('0 0 250000000\n'), repmat(' ', 1, 17e6), sprintf('\n')], 'badFile', 0, 'need 1000000003 numbers, more than its 17000015 bytes can hold'
%!   'no counts', sprintf('2 3\n'), 'badFile', 0, 'does not start with "ncams npts nobs"'
%!   'negative', sprintf('2 -3 4\n'), 'badFile', 0, 'does not start with "ncams npts nobs"'
%! };
%! check_refused (cases, 'list');

%!test
%! % The grid form of a problem whose grid the host cannot hold (10^11
%! % pairs, 2.4 TB): an error that points to the list form, which reads it.
%! ncams = 1e5; npts = 1e6;
%! file = [tempname() '.txt'];
%! fid = fopen (file, 'w');
%! fprintf (fid, '%d %d 1\n0 0 1 2\n', ncams, npts);
%! fprintf (fid, '%d\n', repmat ([0; 0; 0; 0; 0; 1; 500; 0; 0], ncams, 1), zeros (3 * npts, 1));
%! fclose (fid);
%! unwind_protect
%!   assert_error (@() read_bal (file), 'read_bal:outOfMemory', 'read_bal(FILE, D, ''list'')', 'grid');
%!   [~, cameras, ~, obs] = read_bal (file, 7, 'list');
%!   assert (size (cameras), [7 ncams]);
%!   assert (obs, [1; -2]);
%! unwind_protect_cleanup
%!   delete (file);
%! end_unwind_protect

%% ---- names, and what is not a file

%!test
%! % "~/" is the home folder for a plain and a compressed name alike; a
%! % relative name is the current folder's, never a file of the load path.
%! home = tempname ();
%! mkdir (home);
%! copyfile (tiny, fullfile (home, 'p.txt'));
%! assert (system (sprintf ('bzip2 -c "%s" > "%s"', tiny, fullfile (home, 'p.txt.bz2'))), 0);
%! other = tempname ();
%! mkdir (other);
%! previous = getenv ('HOME');
%! here = pwd ();
%! want = cell (1, 7);
%! [want{:}] = read_bal (tiny, 7, 'list');
%! unwind_protect
%!   setenv ('HOME', home);
%!   for name = {'~/p.txt', '~/p.txt.bz2'}
%!     got = cell (1, 7);
%!     [got{:}] = read_bal (name{1}, 7, 'list');
%!     assert (isequal (got, want), name{1});
%!   end
%!   addpath (home);
%!   cd (other);
%!   for name = {'p.txt', 'p.txt.bz2'}
%!     assert_error (@() read_bal (name{1}, 7, 'list'), 'read_bal:noFile', fullfile (pwd (), name{1}), name{1});
%!   end
%!   % A file of the same name here is the one read, not the load path's.
%!   write_bal ('p.txt', zeros (4, 0), zeros (7, 0), zeros (3, 0), zeros (2, 0), [], []);
%!   [~, cameras] = read_bal ('p.txt', 7, 'list');
%!   assert (size (cameras), [7 0]);
%! unwind_protect_cleanup
%!   cd (here);
%!   rmpath (home);
%!   setenv ('HOME', previous);
%!   confirm_recursive_rmdir (false, 'local');
%!   rmdir (home, 's');
%!   rmdir (other, 's');
%! end_unwind_protect

%!test
%! % A folder and a named pipe are refused at once, never read or waited on,
%! % by both readers, naming what was given.
%! folder = tempname ();
%! mkdir (folder);
%! pipe = fullfile (folder, 'pipe.txt');
%! assert (system (sprintf ('mkfifo "%s"', pipe)), 0);
%! unwind_protect
%!   cases = {
%!     @() read_bal(folder), 'read_bal:notAFile', [folder ' is a folder']
%!     @() read_bal(pipe, 7, 'list'), 'read_bal:notAFile', [pipe ' is not a regular file']
%!     @() read_bal([pipe '.bz2']), 'read_bal:noFile', ['no file ' pipe '.bz2']
%!     @() read_bundler(folder), 'read_bundler:notAFile', [folder ' is a folder']
%!     @() read_bundler(pipe), 'read_bundler:notAFile', [pipe ' is not a regular file']
%!   };
%!   for k = 1:rows (cases)
%!     assert_error (cases{k, 1}, cases{k, 2}, cases{k, 3}, sprintf ('case %d', k));
%!   end
%! unwind_protect_cleanup
%!   delete (pipe);
%!   rmdir (folder);
%! end_unwind_protect

%% ---- the arguments

%!test
%! % Arguments in the wrong places: the message says what was given and
%! % shows the call that works.
%! cases = {
%!   @() read_bal(tiny, 'list'), 'read_bal:badParameterCount', 'got the text ''list''; the parameter count comes before the form: read_bal(FILE, 7, ''list'')'
%!   @() read_bal(7, tiny), 'read_bal:badFile', 'got the double 7; the call is read_bal(FILE, D[, FORM])'
%!   @() read_bal(tiny, 7.5), 'read_bal:badParameterCount', 'got the double 7.5'
%!   @() read_bal(tiny, 7, 'grid'), 'read_bal:badForm', 'got the text ''grid'''
%!   @() read_bal('', 7), 'read_bal:badFile', 'got an empty char'
%!   @() read_bal({tiny}), 'read_bal:badFile', 'got a 1 x 1 cell'
%!   @() read_bundler(7, tiny), 'read_bundler:badFile', 'got the double 7; the call is read_bundler(FILE, D)'
%!   @() read_bundler(tiny, 'list'), 'read_bundler:badParameterCount', 'got the text ''list'''
%! };
%! for k = 1:rows (cases)
%!   assert_error (cases{k, 1}, cases{k, 2}, cases{k, 3}, sprintf ('case %d', k));
%! end

%% ---- the lens

%!test
%! % k1, k2 come back per camera in both forms, and with them this model
%! % puts every point where the file's own (P = R*X + t, p = -P(1:2)/P(3),
%! % f*(1 + k1*|p|^2 + k2*|p|^4)*p) does, y negated.
%! [calib, cameras, points, obs, cam, pt, k] = read_bal (tiny, 7, 'list');
%! assert (isequal (k, bal_cams(8:9, :)));
%! g = cell (1, 6);
%! [g{:}] = read_bal (tiny);
%! assert (isequal (g{6}, k));
%! for i = 1:2
%!   R = rodrigues (cameras(1:3, i), 0);
%!   for j = 1:3
%!     P = by_exponential (bal_cams(1:3, i)) * bal_pts(:, j) + bal_cams(4:6, i);
%!     p = -P(1:2) / P(3);
%!     r2 = p' * p;
%!     want = bal_cams(7, i) * (1 + bal_cams(8, i) * r2 + bal_cams(9, i) * r2^2) * p;
%!     Xc = R * points(:, j) + cameras(4:6, i);
%!     uv = Xc(1:2) / Xc(3);
%!     s = uv' * uv;
%!     got = cameras(7, i) * (1 + k(1, i) * s + k(2, i) * s^2) * uv;
%!     assert (got, [want(1); -want(2)], 1e-12 * norm (want));
%!   end
%! end
