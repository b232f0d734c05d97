// The reduced system when cameras share intrinsics: each camera has its 6
// pose rows of its own, and the q = d - 6 further rows (the intrinsic rows
// and the estimated lens coefficients) belong to the camera's group, one
// block for all of its cameras. The unknowns kept in S are then
//
//   points eliminated:  [pose_1 .. pose_ncams (6 each), group_1 .. group_G (q each)]
//   cameras eliminated: [point_1 .. point_npts (3 each), group_1 .. group_G (q each)]
//
// and, with P the map of the grouped unknowns onto each camera's d rows:
//
//   points eliminated:  S = P' S_cam P, g = P' g_cam, S_cam and g_cam the
//     reduced system of lm_schur with every camera its own block (d rows).
//   cameras eliminated: only the pose blocks U_pp,i are inverted. With
//     M_i = U_pp,i^-1 U_pg,i (6 x q) and Z_k = W_k,g - M_i' W_k,p (q x 3):
//       (point j, point j')  lm_schur's cameras side on the pose rows alone
//       (group h, point j)   sum over j's observations k by cameras of h of Z_k
//       (group h, group h)   sum over cameras i of h of U_gg,i - U_pg,i' M_i
//       (group h, group h')  0 for h != h': a group meets the others only
//                            through the poses, which are eliminated
//       g_h                  sum over cameras i of h of eA_g,i - M_i' eA_p,i
//     and the inverse result per camera is 6 x d: [U_pp,i^-1, M_i].
//
// Summation orders (fixed, and the same for every thread count: the base
// system comes from lm_schur's passes, the rest runs on one thread):
//   points side   (pose i', group h) = sum over i of h, increasing, of
//                 S_cam(i', i)'s pose rows, group columns; (group h',
//                 group h), h' <= h, = sum over i of h increasing, then i'
//                 increasing among i's partners of group h', of S_cam(i',
//                 i)'s group rows and columns; g_h = sum over i of h
//                 increasing of g_cam(i)'s group rows. Each sum starts at
//                 +0.0 and adds its terms in that order.
//   cameras side  M_i(a, b) = sum_s Uinv(a, s) U(s, 6 + b), s increasing from
//                 the first product; Z_k(b, c) = W_k(6 + b, c) - sum_s
//                 M_i(s, b) W_k(s, c); (group h, point j) adds Z_k over h's
//                 cameras increasing, each camera's observations in the
//                 by-camera order (the point index increasing, repeats in
//                 list order); the diagonal group block adds, per camera,
//                 U(6 + a, 6 + b) - sum_s U(s, 6 + a) M_i(s, b); g_h adds
//                 eA(6 + b) - sum_s M_i(s, b) eA(s); each from +0.0.
//   Every block above the diagonal is formed once and mirrored below it,
//   diagonal blocks from their upper triangle, so S is exactly symmetric.
//
// Pure code over plain arrays: no host calls, no allocation.
#ifndef LMP_SCHUR_GROUPED_H
#define LMP_SCHUR_GROUPED_H

#include "schur_kernels.h"

#include <cstddef>
#include <cstdint>

namespace schur {

// The intrinsics groups of the cameras, zero-based.
struct CameraGroups {
  std::size_t count;     // G
  const Index* of;       // ncams: the group of camera i
  const Index* start;    // G + 1 offsets into members
  const Index* members;  // the cameras of each group, increasing
};

// The groups from ncams whole numbers 1 .. count (checked by the entry),
// into storage of 2 ncams + count + 1 indices.
CameraGroups camera_groups(const double* one_based, std::size_t ncams, std::size_t count,
                           Index* storage);

// The pose blocks of the cameras side: E (6 x 6 x ncams) the leading 6 x 6
// of each d x d Ustar block, eE (6 x ncams) the leading 6 rows of eA.
void pose_blocks(const double* Ustar, const double* eA, std::size_t d, std::size_t ncams,
                 double* E, double* eE);

// What the grouped system is formed from: the base system (lm_schur's
// passes on the cameras with d rows each, points side, or on the poses
// alone, cameras side: its offsets, neighbour lists and values as
// assemble leaves them, block size P, and its g) and, for the cameras
// side, the call's blocks and the inverted pose blocks.
struct GroupedInput {
  Side side;
  std::size_t d, q;  // rows of a camera block; q = d - 6 > 0 shared rows
  std::size_t nbase, P;  // base blocks (cameras or points) and their size
  const CameraGroups* groups;
  const observations::List* list;
  const observations::Grouping* by_camera;
  const std::size_t* offsets;  // nbase + 1
  const Index* neighbours;
  const double* values;  // P x P per stored block
  const double* g;       // P x nbase, or null
  // Cameras side only.
  const double* Ustar;         // d x d x ncams
  const double* W;             // d x 3 x nobs
  const double* eA;            // d x ncams
  const double* pose_inverse;  // 6 x 6 x ncams
};

// The block structure of the grouped S: block column c (base blocks c <
// nbase of size b = 6 or 3, then the groups, of size q) holds the row
// blocks rows[row_start[c] .. row_start[c + 1]), increasing, base blocks
// (their own index) before groups (nbase + h); the values of its entries
// start at value_start[c].
struct GroupedLayout {
  std::size_t nbase, b, ngroups, q;
  std::size_t* row_start;    // nbase + ngroups + 1
  Index* rows;               // row_start[nbase + ngroups]
  Index* base_rows;          // nbase + ngroups: the base row blocks of each column
  std::size_t* value_start;  // nbase + ngroups + 1; the last is the stored entry count
};

// The row-block counts of every block column into row_start[1 ..] (the
// first entry 0, not yet summed), and returns their total. marks: nbase +
// ngroups indices, any content.
std::size_t grouped_row_counts(const GroupedInput& in, Index* marks, std::size_t* row_start);

// The structure itself: row_start summed, rows, base_rows and value_start
// filled. marks as above; cursor: nbase offsets, any content. Returns the
// stored entry count.
std::size_t grouped_structure(const GroupedInput& in, const GroupedLayout& layout, Index* marks,
                              std::size_t* cursor);

// S compressed by column into jc (b nbase + q ngroups + 1), ir and pr
// (the stored entry count each), g (b nbase + q ngroups, or null), and on
// the cameras side the inverse result (6 x d x ncams, or null). marks:
// nbase + ngroups indices, any content.
template <class Ix>
void grouped_assemble(const GroupedInput& in, const GroupedLayout& layout, Index* marks, Ix* jc,
                      Ix* ir, double* pr, double* g, double* inverse);

extern template void grouped_assemble<std::uint32_t>(const GroupedInput&, const GroupedLayout&,
                                                     Index*, std::uint32_t*, std::uint32_t*,
                                                     double*, double*, double*);
extern template void grouped_assemble<std::uint64_t>(const GroupedInput&, const GroupedLayout&,
                                                     Index*, std::uint64_t*, std::uint64_t*,
                                                     double*, double*, double*);

}  // namespace schur

#endif
