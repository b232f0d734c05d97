function how = ba_factorisation(S)
%BA_FACTORISATION  'full' or 'sparse': how the reduced system S is
%   factorised. Measured with one thread: a system with half of its entries
%   stored or more (a film-like scene eliminated by points is full)
%   factorises about twice as fast as a full matrix; a sparse one
%   (video-like, a few percent stored) up to 40 times faster with the
%   fill-reducing ordering. Below 300 unknowns either takes well under a
%   millisecond.
n = size(S, 1);
if n <= 300 || nnz(S) >= 0.5 * n ^ 2
  how = 'full';
else
  how = 'sparse';
end
end
