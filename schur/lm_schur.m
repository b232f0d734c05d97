%LM_SCHUR  Reduced system of a bundle adjustment step on the observation list.
%   [S, G, VINV, OK] = LM_SCHUR(USTAR, VSTAR, W, EA, EB, CAM, PT)
%   [S, G, VINV, OK] = LM_SCHUR(..., 'points')
%   [S, G, UINV, OK] = LM_SCHUR(..., 'cameras')
%   [...] = LM_SCHUR(..., OPTIONS)            (after the side, if any)
%
%   Eliminates one kind of unknowns from the damped normal equations
%     [blockdiag(USTAR)  W;  W'  blockdiag(VSTAR)] [da; db] = [EA; EB]
%   and returns the sparse system of the other kind.
%
%   'points' (the default) eliminates the points:
%     VINV(:,:,j) = inv(VSTAR(:,:,j))
%     S = blockdiag(USTAR) - sum_j sum_{k,l observe j} W_k VINV_j W_l'
%         at block (CAM(k), CAM(l)),               (D*NCAMS) x (D*NCAMS)
%     G = EA(:) - sum_k W_k VINV_PT(k) EB(:, PT(k))
%   'cameras' eliminates the cameras:
%     UINV(:,:,i) = inv(USTAR(:,:,i))
%     S = blockdiag(VSTAR) - sum_i sum_{k,l in camera i} W_k' UINV_i W_l
%         at block (PT(k), PT(l)),                 (3*NPTS) x (3*NPTS)
%     G = EB(:) - sum_k W_k' UINV_CAM(k) EA(:, CAM(k))
%   W_k is W(:,:,k), the block of observation k.
%
%   Cameras that share intrinsics (OPTIONS.groups with two cameras in one
%   group, and D > 6): each camera keeps its 6 pose rows, and its rows
%   7..D (the intrinsic rows and the estimated lens coefficients, Q = D - 6
%   of them) are one block of its group, G groups in all. The unknowns of
%   S are then
%     'points'   [pose_1 .. pose_NCAMS (6 each), group_1 .. group_G (Q each)]:
%                the system above with its rows and columns of each camera's
%                rows 7..D added into its group's (S = P' S_cam P, G = P' G_cam);
%                (6*NCAMS + Q*G) square; VINV as above.
%     'cameras'  [point_1 .. point_NPTS (3 each), group_1 .. group_G (Q each)]:
%                only the 6 x 6 pose blocks are eliminated; with
%                M_i = inv(USTAR_pp,i) * USTAR_pg,i (6 x Q) and
%                Z_k = W_k,g - M_i' * W_k,p (rows 7..D less rows 1..6):
%                point blocks as above on the pose rows alone, (group, point)
%                blocks the sums of Z_k over the group's observations of the
%                point, group diagonal blocks sum_i USTAR_gg,i - USTAR_pg,i' M_i
%                (no block between two groups), G's group rows
%                sum_i EA_g,i - M_i' EA_p,i; (3*NPTS + Q*G) square. UINV is then
%                6 x D x NCAMS: [inv(USTAR_pp,i), M_i], what LM_UPDATE_OBS needs.
%   With every camera its own group, or D = 6, the groups change nothing.
%
%   Arguments (real double arrays; D = rows of W, 6 <= D <= 10, or with
%   ME estimated lens coefficients 6 + ME <= D <= 10 + ME; NCAMS =
%   columns of EA, NPTS = columns of EB, NOBS = the last dimension of W):
%     USTAR  D x D x NCAMS  damped camera blocks
%     VSTAR  3 x 3 x NPTS   damped point blocks
%     W      D x 3 x NOBS   W(:,:,k) = A_k' * B_k of observation k (as
%                           LM_LINEARIZE_OBS returns it)
%     EA     D x NCAMS      camera right-hand sides
%     EB     3 x NPTS       point right-hand sides
%     CAM    NOBS values    1-based camera of each observation (row or column)
%     PT     NOBS values    1-based point of each observation
%     OPTIONS  struct with the fields shared by the list plug-ins (each
%              optional): threads, a whole number 1 to 256, the threads to
%              use (default: every processor this process may run on; every
%              result is the same, to the last bit, for any count);
%              derivatives and weights are checked but change nothing here
%              (the blocks come weighted); distortion and estimate_distortion
%              (as for LM_LINEARIZE_OBS) give the rows of W their ME lens
%              coefficients; groups (NCAMS whole numbers 1 .. G, every one
%              used) share the intrinsics as above.
%   The list may come in any order, a pair may be listed twice (two
%   observations), and a camera or point may have no observation at all.
%
%   Results:
%     S     real sparse, exactly symmetric (every stored value equals its
%           mirror bit for bit), ready for CHOL. It stores the diagonal
%           blocks and the blocks of pairs that share an observation partner
%           (a point for 'points', a camera for 'cameras'), every entry of
%           such a block, zeros included; row indices increase in each
%           column.
%     G     column of D*NCAMS ('points') or 3*NPTS ('cameras') values
%     VINV  3 x 3 x NPTS, or UINV D x D x NCAMS: the inverses, exactly
%           symmetric, of every block of the eliminated side, observed or
%           not
%     OK    logical: false when a block to invert is not positive definite
%
%   Each block to invert is read by its upper triangle and inverted through
%   its Cholesky factor. When a pivot is not positive and finite, or an
%   inverse does not fit in doubles, OK is false and nothing else is
%   computed: S is a 0 x 0 sparse matrix, G is 0 x 1, and the inverses hold
%   NaN in every block that failed (the others are still inverted). This is
%   not an error: the caller raises the damping and calls again.
%
%   Sums are taken in one fixed order, so every run gives the same bits: the
%   diagonal blocks of S start from the upper triangle of USTAR ('points')
%   or VSTAR ('cameras'); block (r, c), r <= c, loses each pair's term
%   Y_k * W_l' (Y_k = W_k VINV_j, 'points'; Y_k = W_k' UINV_i and W_l' for
%   W_l, 'cameras') for the shared partners j in increasing order, k over
%   the observations of j in r in list order, l over those of j in c in list
%   order; entry (a, b) of a term is the sum over t of Y_k(a, t) W_l(b, t),
%   t increasing. Blocks below the diagonal, and the lower triangle of each
%   diagonal block, are mirrors. G starts from EA or EB and loses the terms
%   of each camera (point) in increasing partner index, repeated pairs in
%   list order.
%   With groups: 'points', the per-camera system in that order, then
%   (pose i', group h) the sum over h's cameras i, increasing, of the
%   per-camera block (i', i)'s pose rows and group columns, (group h',
%   group h), h' <= h, over h's cameras i increasing and their partners i'
%   of group h' increasing, and each group row of G over its cameras
%   increasing; 'cameras', M_i(a, b) = sum_s UINV_pp(a, s) USTAR(s, 6 + b)
%   and each Z_k entry W_k(6 + b, c) - sum_s M_i(s, b) W_k(s, c), s
%   increasing, summed over the group's cameras increasing and each
%   camera's observations by increasing point. Every such sum starts at +0;
%   blocks below the diagonal are mirrors, so S stays exactly symmetric.
%   These steps run on one thread after the per-camera ones (the same bits
%   for every count).
%
%   Time and memory grow with NOBS and the stored entries of S: besides its
%   results the call keeps the structure of S and, with the cameras
%   eliminated or where the points are seen by most cameras, one block Y_k
%   per observation (with the points eliminated on a sparse S it forms
%   each Y_k where it reads it, the same bits), never anything of size
%   NCAMS x NPTS.
%
%   A malformed call raises an error with the identifier lm_schur:<what>:
%   nrhs (not 7 to 9 arguments), nlhs (more than 4 results), notRealDouble,
%   badRows (W not 6 to 10 rows, or 6 + ME to 10 + ME with a lens; EA or
%   USTAR not the rows of W; EB or VSTAR not 3), badShape (W not D x 3 x NOBS), lengthMismatch (USTAR not
%   D*D*NCAMS or VSTAR not 9*NPTS elements; CAM or PT not NOBS elements, or
%   not a vector), badIndex (an index not a
%   whole number from 1 to NCAMS or NPTS), badSide (not 'points' or
%   'cameras'), badOptions, unknownOption, badOption, sizeOverflow,
%   outOfMemory.
%
%   Example: two cameras (D = 6) see one point; eliminate it, then solve.
%     U = repmat(4 * eye(6), [1 1 2]);  V = 4 * eye(3);
%     W = repmat([eye(3); zeros(3)], [1 1 2]);
%     [S, g, Vinv, ok] = lm_schur(U, V, W, ones(6, 2), ones(3, 1), [1 2], [1 1]);
%     % Vinv = eye(3) / 4, ok = true, and exactly
%     % S = kron(eye(2), 4 * eye(6)) - kron(ones(2), blkdiag(eye(3) / 4, zeros(3)))
%     [R, p, P] = chol(S);
%     da = P * (R \ (R' \ (P' * g)));
%     % The cameras side of the same system: a 3 x 3 reduced system.
%     [S3, g3, Uinv] = lm_schur(U, V, W, ones(6, 2), ones(3, 1), [1 2], [1 1], 'cameras');
%     % full(S3) = 3.5 * eye(3), Uinv(:,:,i) = eye(6) / 4
%     % Two cameras of one group (D = 7: one shared focal length): S is
%     % (6*2 + 1) square, the shared row last.
%     U7 = repmat(4 * eye(7), [1 1 2]);  W7 = repmat([eye(3); zeros(4, 3)], [1 1 2]);
%     [S7, g7] = lm_schur(U7, V, W7, ones(7, 2), ones(3, 1), [1 2], [1 1], struct('groups', [1 1]));
%     % size(S7) = [13 13], S7(13, 13) = 8, g7(13) = 2
%
%   See also: LM_LINEARIZE_OBS, LM_UPDATE_OBS, BUNDLE_ADJUST.
