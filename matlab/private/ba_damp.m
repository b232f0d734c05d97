function [Ustar, Vstar, dU, dV] = ba_damp(sys, lambda)
%BA_DAMP  Marquardt's damping of the blocks: each grows by LAMBDA times its
%   own diagonal, kept within [1e-6, 1e32] so that a parameter no
%   observation moves still gets a positive pivot. USTAR and VSTAR come one
%   block per column (D*D x NCAMS, 9 x NPTS); DU, DV are the diagonals used.
d = size(sys.U, 1);
ncams = numel(sys.U) / (d * d);
npts = numel(sys.V) / 9;
Udiag = 1:(d + 1):(d * d);
Vdiag = [1 5 9];
dU = reshape(sys.U, d * d, ncams);
dU = min(max(dU(Udiag, :), 1e-6), 1e32);
dV = reshape(sys.V, 9, npts);
dV = min(max(dV(Vdiag, :), 1e-6), 1e32);
Ustar = reshape(sys.U, d * d, ncams);
Ustar(Udiag, :) = Ustar(Udiag, :) + lambda * dU;
Vstar = reshape(sys.V, 9, npts);
Vstar(Vdiag, :) = Vstar(Vdiag, :) + lambda * dV;
end
