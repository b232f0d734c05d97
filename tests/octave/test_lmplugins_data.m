% Tests of lmplugins_data.m, the path of the bundled data from anywhere, run
% by `test test_lmplugins_data`.

%!function [file, root] = data_in (layout)
%!  % A copy of the function at LAYOUT{1} under a new root, the files
%!  % LAYOUT{2:end} made there, and the function's answers for x.txt and
%!  % for its folder (or the errors), called from another current folder.
%!  root = tempname ();
%!  mkdir (fullfile (root, layout{1}));
%!  copyfile (which ('lmplugins_data'), fullfile (root, layout{1}));
%!  for k = 2:numel (layout)
%!    if (~exist (fileparts (fullfile (root, layout{k})), 'dir'))
%!      mkdir (fileparts (fullfile (root, layout{k})));
%!    end
%!    fclose (fopen (fullfile (root, layout{k}), 'w'));
%!  end
%!  addpath (fullfile (root, layout{1}));
%!  old = cd (tempdir ());
%!  file = cell (1, 2);
%!  calls = {@() lmplugins_data ('x.txt'), @() lmplugins_data()};
%!  for k = 1:2
%!    try
%!      file{k} = strrep (calls{k}(), root, '<root>');
%!    catch err
%!      file{k} = [err.identifier ' ' strrep(err.message, root, '<root>')];
%!    end
%!  end
%!  cd (old);
%!  rmpath (fullfile (root, layout{1}));
%!  confirm_recursive_rmdir (false, 'local');
%!  rmdir (root, 's');
%!endfunction

%!test
%! % Installed (the data beside the function), in the tree (beside its
%! % folder), both (the package's own first), a data folder without the
%! % file, and none at all.
%! cases = {
%!   {'pkg', 'pkg/data/x.txt'}, ...
%!     {'<root>/pkg/data/x.txt', '<root>/pkg/data'}
%!   {'matlab', 'data/x.txt'}, ...
%!     {'<root>/data/x.txt', '<root>/data'}
%!   {'prefix/pkg', 'prefix/pkg/data/x.txt', 'prefix/data/x.txt'}, ...
%!     {'<root>/prefix/pkg/data/x.txt', '<root>/prefix/pkg/data'}
%!   {'matlab', 'data/y.txt', 'data/z.txt'}, ...
%!     {['lmplugins_data:notFound lmplugins_data: no file ''x.txt''; searched ' ...
%!       '<root>/matlab/data, <root>/data (<root>/data holds: y.txt, z.txt)'], '<root>/data'}
%!   {'lib'}, ...
%!     {['lmplugins_data:notFound lmplugins_data: no file ''x.txt''; searched ' ...
%!       '<root>/lib/data, <root>/data (no data folder exists)'], ...
%!      'lmplugins_data:notFound lmplugins_data: no data folder; searched <root>/lib/data, <root>/data'}
%! };
%! for k = 1:rows (cases)
%!   assert (data_in (cases{k, 1}), cases{k, 2});
%! end

%!test
%! % The tree's own data, the same path from any current folder.
%! folder = lmplugins_data ();
%! file = lmplugins_data ('problem-49-7776-pre.txt.bz2');
%! assert (file, fullfile (folder, 'problem-49-7776-pre.txt.bz2'));
%! assert (exist (file, 'file'), 2);
%! assert (is_absolute_filename (file));
%! assert (exist (fullfile (folder, 'README.md'), 'file'), 2);
%! old = cd (tempdir ());
%! back = onCleanup (@() cd (old));
%! assert (lmplugins_data ('problem-49-7776-pre.txt.bz2'), file);

%!error <lmplugins_data: NAME must be a file name as a text row, got a 1 x 1 double> lmplugins_data (3)
%!error <got a 0 x 0 char array> lmplugins_data ('')
%!error <got a 2 x 2 char array> lmplugins_data (['ab'; 'cd'])
%!error <got a 1 x 1 cell> lmplugins_data ({'README.md'})
%!error id=lmplugins_data:notFound lmplugins_data ('no-such-file.txt')
%!error <no file 'no-such-file.txt'; searched [^,]*data, [^,]*data \(.*data holds: README.md, problem-49-7776-pre.txt.bz2\)> lmplugins_data ('no-such-file.txt')
