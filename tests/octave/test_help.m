% Help beside the MEX files: `help <plug-in>` prints the same-named .m file
% while the call runs the .mex; run by `test test_help`.

%!test
%! for name = {'lm_linearize', 'lm_update', 'stepfit', 'lm_linearize_obs', 'lm_schur', 'lm_update_obs', ...
%!         'lm_reduce', 'lm_step', 'lm_solve'}
%!   file = which (name{1});
%!   assert (file(end-3:end), '.mex');
%!   text = help (name{1});
%!   % H1 line first, then the calling form, an example and See also.
%!   assert (strncmp (strtrim (text), [upper(name{1}) '  '], numel (name{1}) + 2));
%!   assert (~isempty (strfind (text, ['= ' upper(name{1}) '('])));
%!   assert (~isempty (strfind (text, 'Example')));
%!   assert (~isempty (strfind (text, 'See also')));
%! end

%!test
%! for name = {'bundle_adjust', 'read_bal', 'write_bal', 'read_bundler', 'write_ply', 'rodrigues', 'rodrigues_inverse', 'demo_ladybug'}
%!   text = help (name{1});
%!   assert (strncmp (strtrim (text), upper (name{1}), numel (name{1})));
%! end
