// lm_schur with cameras that share intrinsics: both sides against the
// Schur complement of the whole grouped Hessian, assembled densely in long
// double from the per-camera blocks (the groups' rows summed over their
// cameras); the structure and exact symmetry of S; groups of one camera
// each as no groups at all, bit for bit; the same bits for every thread
// count; camera blocks widened by estimated lens coefficients.
#include "dense.h"
#include "grouped_hessian.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <utility>

using namespace schurtest;

namespace {

struct GroupCase {
  const char* name;
  Shape shape;
  std::vector<double> groups;  // one-based, per camera
  const char* side;
  int lens_rows;  // estimated lens coefficients among the d rows (a lens option is needed)
};

// The lens options that make rows of W beyond 10 valid: `estimated`
// coefficients of a five-term lens, exact derivatives.
Array options(const std::vector<double>& groups, int estimated, int threads) {
  std::vector<double> mask(5, 0.0);
  for (int c = 0; c < estimated; ++c) mask[c] = 1.0;
  const double t = threads > 0 ? threads : 1;
  if (estimated == 0)
    return Array::structure({{"groups", Array::matrix(1, groups.size(), groups)},
                             {"threads", Array::scalar(t)}});
  return Array::structure({{"groups", Array::matrix(1, groups.size(), groups)},
                           {"derivatives", Array::string("exact")},
                           {"distortion", Array::matrix(5, 1, std::vector<double>(5, 0.0))},
                           {"estimate_distortion", Array::matrix(1, 5, mask)},
                           {"threads", Array::scalar(t)}});
}

CallResult call_grouped(const Scene& s, const GroupCase& c, int threads = 0,
                        const std::vector<double>* groups = nullptr) {
  Scene::Args a = s.args(c.side);
  a.options = options(groups ? *groups : c.groups, c.lens_rows, threads);
  return call(a);
}

// The grouped system from its definition. Unknowns in the order [kept
// blocks, groups, eliminated blocks]; the full Hessian H and right-hand
// side from the per-camera blocks mapped onto each camera's pose and its
// group's rows; S = H_kk - H_ke H_ee^-1 H_ek and g = r_k - H_ke H_ee^-1 r_e.
struct Grouped {
  std::size_t nk = 0, b = 0, q = 0, G = 0;  // kept base blocks of size b, G groups of size q
  Dense S, g;
  std::set<std::pair<std::size_t, std::size_t>> blocks;  // stored (row block, column block)
  Dense Hee_inv, Hke;  // for the inverse result's check
};

Grouped grouped_expected(const Scene& s, const std::vector<double>& groups, bool cameras) {
  const GroupedHessian full(s, groups);
  const std::size_t q = full.q, G = full.G, n = full.n, m = full.m, N = full.N;
  const Dense& H = full.H;
  const Dense& r = full.r;
  const std::vector<char>& nz = full.nz;
  // Kept and eliminated unknowns of the full layout, in S's order.
  std::vector<std::size_t> kept, elim;
  Grouped e;
  e.q = q;
  e.G = G;
  if (cameras) {
    e.nk = m;
    e.b = 3;
    for (std::size_t t = 0; t < 3 * m; ++t) kept.push_back(6 * n + q * G + t);
    for (std::size_t t = 0; t < q * G; ++t) kept.push_back(6 * n + t);
    for (std::size_t t = 0; t < 6 * n; ++t) elim.push_back(t);
  } else {
    e.nk = n;
    e.b = 6;
    for (std::size_t t = 0; t < 6 * n + q * G; ++t) kept.push_back(t);
    for (std::size_t t = 0; t < 3 * m; ++t) elim.push_back(6 * n + q * G + t);
  }
  auto sub = [&](const std::vector<std::size_t>& rs, const std::vector<std::size_t>& cs) {
    Dense out(rs.size(), cs.size());
    for (std::size_t jj = 0; jj < cs.size(); ++jj)
      for (std::size_t ii = 0; ii < rs.size(); ++ii) out(ii, jj) = H(rs[ii], cs[jj]);
    return out;
  };
  const Dense Hkk = sub(kept, kept), Hke = sub(kept, elim), Hee = sub(elim, elim);
  e.Hee_inv = inverse(Hee);
  e.Hke = Hke;
  const Dense T = product(Hke, e.Hee_inv);
  const Dense ST = product(T, transposed(Hke));
  e.S = Hkk;
  for (std::size_t t = 0; t < e.S.v.size(); ++t) e.S.v[t] -= ST.v[t];
  Dense re(elim.size(), 1);
  e.g = Dense(kept.size(), 1);
  for (std::size_t t = 0; t < elim.size(); ++t) re(t, 0) = r(elim[t], 0);
  const Dense Tr = product(T, re);
  for (std::size_t t = 0; t < kept.size(); ++t) e.g(t, 0) = r(kept[t], 0) - Tr(t, 0);

  // The stored blocks: those of H_kk and of H_ke H_ek, by block.
  auto kblock = [&](std::size_t t) { return t < e.b * e.nk ? t / e.b : e.nk + (t - e.b * e.nk) / q; };
  auto eblock = [&](std::size_t t) { return cameras ? t / 6 : t / 3; };
  std::vector<std::set<std::size_t>> touches(elim.size() / (cameras ? 6 : 3));
  for (std::size_t ii = 0; ii < kept.size(); ++ii) {
    for (std::size_t jj = 0; jj < kept.size(); ++jj)
      if (nz[kept[ii] + N * kept[jj]]) e.blocks.insert({kblock(ii), kblock(jj)});
    for (std::size_t t = 0; t < elim.size(); ++t)
      if (nz[kept[ii] + N * elim[t]]) touches[eblock(t)].insert(kblock(ii));
  }
  for (const auto& set : touches)
    for (std::size_t x : set)
      for (std::size_t y : set) e.blocks.insert({x, y});
  return e;
}

// Sorted rows, exactly the expected blocks, exact symmetry, the dense values.
void expect_grouped_system(const Array& S_array, const Grouped& e) {
  const Array::Sparse S = S_array.sparse_parts();
  const std::size_t n = e.b * e.nk + e.q * e.G;
  ASSERT_EQ(S.m, n);
  ASSERT_EQ(S.n, n);
  auto block = [&](std::size_t t) { return t < e.b * e.nk ? t / e.b : e.nk + (t - e.b * e.nk) / e.q; };
  StoredEntries entries;
  ASSERT_NO_FATAL_FAILURE(stored_entries(S, n, entries));
  const std::vector<char>& stored = entries.stored;
  const std::vector<double>& value = entries.value;
  LD largest = 0;
  for (LD x : e.S.v) largest = std::max(largest, std::fabs(x));
  std::size_t wrong = 0, asymmetric = 0, off = 0;
  for (std::size_t c = 0; c < n; ++c)
    for (std::size_t i = 0; i < n; ++i) {
      const bool want = e.blocks.count({block(i), block(c)}) > 0;
      if (stored[i + n * c] != want) ++wrong;
      if (exact::bits_of(value[i + n * c]) != exact::bits_of(value[c + n * i])) ++asymmetric;
      if (std::fabs(value[i + n * c] - e.S(i, c)) > 1e-12L * largest) ++off;
    }
  EXPECT_EQ(wrong, 0u) << "stored entries that are not exactly those of the coupled blocks";
  EXPECT_EQ(asymmetric, 0u) << "entries whose mirror differs in any bit";
  EXPECT_EQ(off, 0u) << "entries away from the dense Schur complement";
}

const GroupCase kGroupCases[] = {
    {"points, three groups, d 7", {7, 9, 40, 4, 31}, {1, 1, 2, 2, 2, 3, 1, 3, 3}, "points", 0},
    {"points, one group for all, d 10", {10, 7, 30, 4, 32}, {1, 1, 1, 1, 1, 1, 1}, "points", 0},
    {"points, film-like, d 8", {8, 8, 9, 8, 33}, {2, 1, 2, 1, 2, 1, 2, 1}, "points", 0},
    {"points, a singleton among shared, lens rows", {12, 6, 25, 3, 34}, {1, 2, 2, 3, 3, 2}, "points", 3},
    {"cameras, three groups, d 7", {7, 9, 40, 4, 35}, {1, 1, 2, 2, 2, 3, 1, 3, 3}, "cameras", 0},
    {"cameras, one group for all, d 10", {10, 7, 30, 4, 36}, {1, 1, 1, 1, 1, 1, 1}, "cameras", 0},
    {"cameras, film-like, d 8", {8, 8, 9, 8, 37}, {2, 1, 2, 1, 2, 1, 2, 1}, "cameras", 0},
    {"cameras, widest blocks", {15, 5, 20, 3, 38}, {1, 1, 2, 2, 1}, "cameras", 5},
};

std::string case_name(const ::testing::TestParamInfo<GroupCase>& info) {
  std::string n = info.param.name;
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

class GroupedAgreement : public ::testing::TestWithParam<GroupCase> {};

TEST_P(GroupedAgreement, WithTheDenseSchurComplement) {
  const GroupCase& c = GetParam();
  const Scene s = make_scene(c.shape);
  const bool cameras = std::strcmp(c.side, "cameras") == 0;
  const CallResult r = call_grouped(s, c);
  ASSERT_FALSE(r.failed) << r.error_id << ": " << r.error_text;
  EXPECT_TRUE(r.outputs[kOk].logical_value());
  const Grouped e = grouped_expected(s, c.groups, cameras);
  expect_grouped_system(r.outputs[kS], e);
  const std::vector<double> g = r.outputs[kG].values();
  ASSERT_EQ(g.size(), e.g.m);
  LD gmax = 0;
  for (LD x : e.g.v) gmax = std::max(gmax, std::fabs(x));
  for (std::size_t t = 0; t < g.size(); ++t)
    EXPECT_NEAR(g[t], static_cast<double>(e.g(t, 0)), 1e-12 * static_cast<double>(gmax)) << "g " << t;

  const std::vector<double> inv = r.outputs[kInverse].values();
  if (!cameras) {
    // The point inverses: those of an ungrouped call, bit for bit.
    const CallResult plain = call(s.args(c.side));
    if (c.lens_rows == 0) {
      ASSERT_FALSE(plain.failed);
      EXPECT_EQ(std::memcmp(inv.data(), plain.outputs[kInverse].values().data(),
                            inv.size() * sizeof(double)),
                0);
    }
    return;
  }
  // Cameras side, per camera 6 x d: [U_pp^-1, U_pp^-1 U_pg].
  const std::size_t d = s.d;
  EXPECT_EQ(r.outputs[kInverse].dims(), (std::vector<std::size_t>{6, d, s.ncams}));
  for (std::size_t i = 0; i < s.ncams; ++i) {
    Dense Upp(6, 6), Upg(6, d - 6);
    for (std::size_t b = 0; b < d; ++b)
      for (std::size_t a = 0; a < 6; ++a)
        (b < 6 ? Upp(a, b) : Upg(a, b - 6)) = s.U[a + d * b + d * d * i];
    const Dense Ui = inverse(Upp), M = product(Ui, Upg);
    for (std::size_t b = 0; b < d; ++b)
      for (std::size_t a = 0; a < 6; ++a) {
        const LD want = b < 6 ? Ui(a, b) : M(a, b - 6);
        EXPECT_NEAR(inv[a + 6 * b + 6 * d * i], static_cast<double>(want),
                    1e-12 * (1 + std::fabs(static_cast<double>(want))))
            << "camera " << i << " (" << a << ", " << b << ")";
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Groups, GroupedAgreement, ::testing::ValuesIn(kGroupCases), case_name);

// Every camera its own group, in any numbering, or no intrinsic rows to
// share: every result of the call without groups, bit for bit.
TEST(GroupedIdentity, GroupsOfOneCameraChangeNoBit) {
  for (const char* side : {"points", "cameras"}) {
    for (std::size_t d : {6u, 7u, 10u}) {
      SCOPED_TRACE(::testing::Message() << side << ", d " << d);
      const Scene s = make_scene({d, 7, 30, 4, 40 + d});
      const CallResult plain = call(s.args(side));
      ASSERT_FALSE(plain.failed);
      const std::vector<double> own = {3, 1, 7, 2, 5, 4, 6}, shared = {1, 1, 2, 2, 1, 2, 1};
      for (const auto* groups : {&own, &shared}) {
        if (groups == &shared && d != 6) continue;  // d 6: nothing to share
        GroupCase c{"", {}, *groups, side, 0};
        const CallResult r = call_grouped(s, c);
        ASSERT_FALSE(r.failed) << r.error_text;
        for (int slot : {kG, kInverse}) {
          const std::vector<double> a = r.outputs[slot].values(), b = plain.outputs[slot].values();
          ASSERT_EQ(a.size(), b.size());
          EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0) << slot;
        }
        const Array::Sparse S = r.outputs[kS].sparse_parts(), P = plain.outputs[kS].sparse_parts();
        EXPECT_EQ(S.jc, P.jc);
        EXPECT_EQ(S.ir, P.ir);
        ASSERT_EQ(S.pr.size(), P.pr.size());
        EXPECT_EQ(std::memcmp(S.pr.data(), P.pr.data(), S.pr.size() * sizeof(double)), 0);
      }
    }
  }
}

// Scenes of many blocks: the same bits for 1, 2 and 5 threads.
TEST(GroupedThreads, SameBitsForEveryThreadCount) {
  const Scene s = make_scene({9, 50, 1200, 6, 51});
  std::vector<double> groups;
  for (std::size_t i = 0; i < s.ncams; ++i) groups.push_back(static_cast<double>(1 + i / 7));
  for (const char* side : {"points", "cameras"}) {
    SCOPED_TRACE(side);
    GroupCase c{"", {}, groups, side, 0};
    const CallResult one = call_grouped(s, c, 1);
    ASSERT_FALSE(one.failed) << one.error_text;
    const Array::Sparse S1 = one.outputs[kS].sparse_parts();
    for (int threads : {2, 5}) {
      const CallResult r = call_grouped(s, c, threads);
      ASSERT_FALSE(r.failed);
      const Array::Sparse S = r.outputs[kS].sparse_parts();
      EXPECT_EQ(S.jc, S1.jc);
      EXPECT_EQ(S.ir, S1.ir);
      ASSERT_EQ(S.pr.size(), S1.pr.size());
      EXPECT_EQ(std::memcmp(S.pr.data(), S1.pr.data(), S.pr.size() * sizeof(double)), 0);
      for (int slot : {kG, kInverse}) {
        const std::vector<double> a = r.outputs[slot].values(), b = one.outputs[slot].values();
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0) << slot;
      }
    }
  }
}

// Camera blocks of 11 to 15 rows need the lens that gives them their rows.
TEST(GroupedErrors, RowsBeyondTheLensAreRefused) {
  const Scene s = make_scene({12, 4, 10, 3, 61});
  const CallResult none = call(s.args("points"));
  ASSERT_TRUE(none.failed);
  EXPECT_EQ(none.error_id, "lm_schur:badRows");
  GroupCase c{"", {}, {1, 1, 2, 2}, "points", 5};  // 5 estimated: 11 to 15 rows
  Scene::Args a = s.args("points");
  a.options = options(c.groups, 1, 0);  // 1 estimated: 7 to 11 rows
  const CallResult r = call(a);
  ASSERT_TRUE(r.failed);
  EXPECT_EQ(r.error_id, "lm_schur:badRows");
  EXPECT_EQ(r.error_text,
            "lm_schur: W must have 7 to 11 rows (6 to 10 camera parameters and the 1 estimated "
            "lens coefficients), got 12");
}

}  // namespace

namespace {

// A pose block that is not positive definite stops the grouped system as
// it stops the plain one: ok false, S 0 x 0, g 0 x 1; the cameras side's
// inverses keep every pose inverse that could be formed (the failed one
// NaN) and NaN where the products M_i would be; the points side's point
// inverses are those of the plain call.
TEST(GroupedNotPositiveDefinite, OkFalseAndThePoseInverses) {
  Scene s = make_scene({8, 5, 20, 3, 91});
  const std::vector<double> groups = {1, 1, 2, 2, 1};
  const std::size_t d = s.d, spoiled = 2;
  for (std::size_t b = 0; b < 6; ++b)
    for (std::size_t a = 0; a < 6; ++a) s.U[a + d * b + d * d * spoiled] = a == b && a == 3 ? -1.0 : 0.0;
  const CallResult r = call_grouped(s, {"", {}, groups, "cameras", 0});
  ASSERT_FALSE(r.failed) << r.error_text;
  EXPECT_FALSE(r.outputs[kOk].logical_value());
  EXPECT_EQ(r.outputs[kS].dims(), (std::vector<std::size_t>{0, 0}));
  EXPECT_EQ(r.outputs[kG].dims(), (std::vector<std::size_t>{0, 1}));
  const std::vector<double> inv = r.outputs[kInverse].values();
  ASSERT_EQ(inv.size(), 6 * d * s.ncams);
  for (std::size_t i = 0; i < s.ncams; ++i)
    for (std::size_t t = 0; t < 6 * d; ++t) {
      const double x = inv[6 * d * i + t];
      if (t >= 36 || i == spoiled)
        EXPECT_TRUE(std::isnan(x)) << "camera " << i << ", entry " << t;
      else
        EXPECT_TRUE(std::isfinite(x)) << "camera " << i << ", entry " << t;
    }

  // The points side meets a bad point block the same way.
  Scene p = make_scene({8, 5, 20, 3, 92});
  for (std::size_t t = 0; t < 9; ++t) p.V[9 * 4 + t] = 0.0;
  const CallResult rp = call_grouped(p, {"", {}, groups, "points", 0});
  Scene::Args plain_args = p.args("points");
  const CallResult plain = call(plain_args);
  ASSERT_FALSE(rp.failed);
  EXPECT_FALSE(rp.outputs[kOk].logical_value());
  EXPECT_EQ(rp.outputs[kS].dims(), (std::vector<std::size_t>{0, 0}));
  const std::vector<double> a = rp.outputs[kInverse].values(), b = plain.outputs[kInverse].values();
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0);
}

}  // namespace
