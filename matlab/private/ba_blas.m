function [threads, library] = ba_blas()
%BA_BLAS  The threads the host's BLAS runs the factorisation with, and which
%   BLAS it is, as far as the host tells. A multi-threaded BLAS splits the
%   Cholesky factorisation by its thread count, so that its bits (and so the
%   iterates) depend on that count. MATLAB lets BA_SOLVE run it on one
%   thread; GNU Octave has no such call: its BLAS keeps the count it read
%   from the environment at start-up, and the first run of a session warns
%   (bundle_adjust:blasThreads) when that is more than one.
persistent warned
library = '';
try
  library = version('-blas');
catch
end
threads = 1;
if is_matlab()
  % BA_SOLVE sets the count to one around the factorisation.
  return;
end
if ~isempty(strfind(library, 'OpenBLAS'))
  threads = from_environment({'OPENBLAS_NUM_THREADS', 'GOTO_NUM_THREADS', 'OMP_NUM_THREADS'});
elseif ~isempty(strfind(lower(library), 'mkl'))
  threads = from_environment({'MKL_NUM_THREADS', 'OMP_NUM_THREADS'});
end
if threads > 1 && isempty(warned)
  warned = true;
  warning('bundle_adjust:blasThreads', ...
          ['bundle_adjust: the BLAS (%s) runs %d threads, and its Cholesky factorisation ' ...
           'splits the work by that count: the iterates then depend on it (not only on ' ...
           '''Threads''), and its idle threads spin. For runs that repeat to the bit start ' ...
           'the host with OPENBLAS_NUM_THREADS=1 (MKL_NUM_THREADS=1 for MKL)'], ...
          strtok(library), threads);
end
end

function n = from_environment(names)
% The first of the variables that is set; without any, the BLAS takes one
% thread per processor.
for k = 1:numel(names)
  v = str2double(getenv(names{k}));
  if isfinite(v) && v >= 1
    n = floor(v);
    return;
  end
end
n = nproc();
end

function yes = is_matlab()
yes = ~exist('OCTAVE_VERSION', 'builtin');
end
