%LM_SOLVE  Solve the reduced system of a step by its block Cholesky factor.
%   [X, OK] = LM_SOLVE(S, G, BLOCKS, ORDER)
%
%   Solves S * X = G for a sparse symmetric positive definite S made of
%   small dense blocks, as LM_SCHUR and LM_REDUCE return it, by the block
%   Cholesky factor P S P' = L L', P the permutation of whole blocks that
%   ORDER gives. The permutation and both triangular solves happen inside
%   the call: no permuted copy of S and no transposed factor in the host.
%
%   Arguments:
%     S       real sparse N x N matrix: the blocks of BLOCKS on both axes,
%             every entry of a stored block stored (zeros included), row
%             indices increasing in each column, the pattern of the blocks
%             symmetric. Only the upper triangle is read: the blocks above
%             the diagonal and the upper triangle of each diagonal block;
%             the lower triangle counts as the pattern alone. A diagonal
%             block that is not stored is zero.
%     G       N values (row or column)
%     BLOCKS  the block sizes, whole numbers 1 to 15 summing to N, e.g.
%             repmat(7, 1, NCAMS), or with shared intrinsics
%             [repmat(6, 1, NCAMS), repmat(Q, 1, NGROUPS)]
%     ORDER   a permutation of 1 .. NUMEL(BLOCKS): the block that comes
%             first, second, ... in the factor; a fill-reducing order of
%             the blocks' graph, e.g. AMD of the pattern with one entry per
%             block. The structure of the reduced system is the same at
%             every step of a run, so its order is computed once.
%
%   Results:
%     X       N x 1, the solution in S's own order
%     OK      logical: false when S is not positive definite (a pivot that
%             is not above 0 and finite); X is then 0 x 0. Not an error: the
%             caller raises the damping and calls again.
%
%   The pattern of L (an elimination tree of the blocks in ORDER and its
%   row paths) is found in every call; nothing is kept between calls.
%   Every entry of L is the entry of P S P' less the products of the
%   columns before it, one product at a time in increasing block order
%   and within a block in increasing column order; each block's pivot is
%   its square root and the entries below it are divided by it. The solve
%   runs forward and back in the same fixed order. So every run gives the
%   same bits; another ORDER gives, in general, other bits in the last
%   places (unless it only interleaves parts of S that share no block).
%
%   Time and memory grow with the blocks of L: with a good ORDER about as
%   many as the blocks of S's upper triangle.
%
%   A malformed call raises an error with the identifier lm_solve:<what>:
%   nrhs (not 4 arguments), nlhs (more than 2 results), notRealSparse (S
%   not a real sparse double matrix), badShape (S not square),
%   notRealDouble (G, BLOCKS or ORDER not a real full double array),
%   lengthMismatch (G not N values, ORDER not one per block), badBlocks (a
%   size not a whole number 1 to 15, or the sizes not summing to N),
%   badOrder (not a permutation), badPattern (S not made of whole blocks
%   of BLOCKS, rows not increasing, a block without its mirror), notFinite
%   (an entry of G or of S's upper triangle), outOfMemory.
%
%   Example: two cameras of 7 parameters coupled by one block.
%     A = magic(7) / 10;  D = 20 * eye(7) + 1;   % no zero in a stored block
%     S = sparse([D A; A' D]);  g = ones(14, 1);
%     [x, ok] = lm_solve(S, g, [7 7], [2 1]);
%     % ok = true, norm(S * x - g) / norm(g) about 1e-16
%     % The order of the run, once, from the blocks' pattern:
%     order = amd(sparse([1 1; 1 1]));
%     [x, ok] = lm_solve(S, g, [7 7], order);
%
%   See also: LM_REDUCE, LM_SCHUR, BUNDLE_ADJUST, AMD.
