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
