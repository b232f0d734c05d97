// lm_schur's arithmetic through the embedded host: both sides against a
// dense evaluation of the same formulas in long double, the structure and
// exact symmetry of S, the same bits for every thread count, the blocks that
// cannot be inverted, and the empty list.
#include "dense.h"
#include "support.h"

#include <observations/observation_order.h>
#include <schur/schur_kernels.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <utility>

using namespace schurtest;

namespace {

// The reduced system from its formulas, with the sum of the magnitudes of
// its terms beside each entry (the scale of the rounding error to expect).
struct Expected {
  std::size_t p = 0, q = 0, nkept = 0, nelim = 0;
  Dense S, S_scale, g, g_scale;
  std::vector<Dense> inverses;
  std::set<std::pair<std::size_t, std::size_t>> blocks;  // (row group, column group)
};

Expected expected(const Scene& s, bool cameras) {
  Expected e;
  const std::size_t d = s.d;
  e.p = cameras ? 3 : d;
  e.q = cameras ? d : 3;
  e.nkept = cameras ? s.npts : s.ncams;
  e.nelim = cameras ? s.ncams : s.npts;
  const std::vector<double>& K = cameras ? s.V : s.U;
  const std::vector<double>& E = cameras ? s.U : s.V;
  const std::vector<double>& eK = cameras ? s.eB : s.eA;
  const std::vector<double>& eE = cameras ? s.eA : s.eB;
  auto kept = [&](std::size_t k) { return cameras ? s.pt[k] : s.cam[k]; };
  auto elim = [&](std::size_t k) { return cameras ? s.cam[k] : s.pt[k]; };
  // W_k on the points side, W_k' on the cameras side: kept rows, eliminated columns.
  auto C = [&](std::size_t k) {
    const Dense w = block(s.W, d, 3, k);
    return cameras ? transposed(w) : w;
  };

  for (std::size_t j = 0; j < e.nelim; ++j) e.inverses.push_back(inverse(block(E, e.q, e.q, j)));
  const std::size_t n = e.p * e.nkept;
  e.S = Dense(n, n);
  e.S_scale = Dense(n, n);
  e.g = Dense(n, 1);
  e.g_scale = Dense(n, 1);
  for (std::size_t c = 0; c < e.nkept; ++c) {
    e.blocks.insert({c, c});
    const Dense k = block(K, e.p, e.p, c);
    for (std::size_t b = 0; b < e.p; ++b) {
      for (std::size_t a = 0; a < e.p; ++a) {
        e.S(c * e.p + a, c * e.p + b) = k(a, b);
        e.S_scale(c * e.p + a, c * e.p + b) = std::fabs(k(a, b));
      }
      e.g(c * e.p + b, 0) = eK[c * e.p + b];
      e.g_scale(c * e.p + b, 0) = std::fabs(eK[c * e.p + b]);
    }
  }
  for (std::size_t k = 0; k < s.nobs; ++k) {
    const Dense Ck = C(k);
    const Dense& Einv = e.inverses[elim(k)];
    const Dense Y = product(Ck, Einv);
    const Dense Yabs = product(absolute(Ck), absolute(Einv));
    const Dense ee = block(eE, e.q, 1, elim(k));
    const Dense gk = product(Y, ee), gk_abs = product(Yabs, absolute(ee));
    for (std::size_t a = 0; a < e.p; ++a) {
      e.g(kept(k) * e.p + a, 0) -= gk(a, 0);
      e.g_scale(kept(k) * e.p + a, 0) += gk_abs(a, 0);
    }
    for (std::size_t l = 0; l < s.nobs; ++l) {
      if (elim(l) != elim(k)) continue;
      e.blocks.insert({kept(k), kept(l)});
      const Dense Cl = transposed(C(l));
      const Dense t = product(Y, Cl), t_abs = product(Yabs, absolute(Cl));
      for (std::size_t b = 0; b < e.p; ++b)
        for (std::size_t a = 0; a < e.p; ++a) {
          e.S(kept(k) * e.p + a, kept(l) * e.p + b) -= t(a, b);
          e.S_scale(kept(k) * e.p + a, kept(l) * e.p + b) += t_abs(a, b);
        }
    }
  }
  return e;
}

// A few roundings of every term: the blocks are well conditioned.
constexpr LD kTolerance = 8 * std::numeric_limits<double>::epsilon();

bool same_bits(double a, double b) { return exact::bits_of(a) == exact::bits_of(b); }

// S is a valid compressed-column matrix with rows increasing in each column,
// stores exactly the expected blocks (every entry of each), agrees with the
// dense evaluation, and is exactly symmetric.
void expect_reduced_system(const Array& S_array, const Expected& e) {
  const Array::Sparse S = S_array.sparse_parts();
  const std::size_t n = e.p * e.nkept;
  ASSERT_TRUE(mxIsSparse(S_array.get()));
  ASSERT_EQ(S.m, n);
  ASSERT_EQ(S.n, n);
  ASSERT_EQ(S.jc.size(), n + 1);
  ASSERT_EQ(S.jc[0], 0u);
  ASSERT_EQ(S.ir.size(), e.p * e.p * e.blocks.size());

  StoredEntries entries;
  ASSERT_NO_FATAL_FAILURE(stored_entries(S, n, entries));
  const std::vector<char>& stored = entries.stored;
  const std::vector<double>& value = entries.value;
  std::size_t wrong = 0, asymmetric = 0;
  for (std::size_t c = 0; c < n; ++c)
    for (std::size_t i = 0; i < n; ++i) {
      const bool want = e.blocks.count({i / e.p, c / e.p}) > 0;
      if (stored[i + n * c] != want) {
        ++wrong;
        continue;
      }
      if (!want) continue;
      if (!same_bits(value[i + n * c], value[c + n * i])) ++asymmetric;
      const LD err = std::fabs(value[i + n * c] - e.S(i, c));
      const LD bound = kTolerance * e.S_scale(i, c);
      if (err > bound) ADD_FAILURE() << "S(" << i << ", " << c << ") off by " << (double)err;
    }
  EXPECT_EQ(wrong, 0u) << "stored entries that are not exactly those of the sharing pairs";
  EXPECT_EQ(asymmetric, 0u) << "entries whose mirror differs in any bit";
}

void expect_vector(const Array& got, const Dense& want, const Dense& scale, const char* what) {
  const std::vector<double> v = got.values();
  ASSERT_EQ(v.size(), want.m) << what;
  for (std::size_t i = 0; i < v.size(); ++i)
    EXPECT_LE(std::fabs(v[i] - want(i, 0)), kTolerance * scale(i, 0)) << what << "(" << i << ")";
}

void expect_inverses(const Array& got, const Expected& e) {
  const std::vector<double> v = got.values();
  const std::size_t q = e.q;
  ASSERT_EQ(v.size(), q * q * e.nelim);
  for (std::size_t j = 0; j < e.nelim; ++j) {
    const Dense& inv = e.inverses[j];
    const Dense scale = absolute(inv);
    LD norm = 0;
    for (LD x : scale.v) norm = std::max(norm, x);
    for (std::size_t b = 0; b < q; ++b)
      for (std::size_t a = 0; a < q; ++a) {
        const double x = v[a + q * b + q * q * j];
        EXPECT_TRUE(same_bits(x, v[b + q * a + q * q * j])) << "block " << j << " symmetric";
        EXPECT_LE(std::fabs(x - inv(a, b)), kTolerance * norm) << "block " << j;
      }
  }
}

struct SceneCase {
  const char* name;
  Shape shape;
  const char* side;
};

// Points eliminated and cameras eliminated on the same scenes: video-like
// (few views per point) and film-like (most cameras see every point).
const SceneCase kScenes[] = {
    {"d6 points", {6, 9, 40, 4, 11}, "points"},
    {"d7 points", {7, 12, 30, 5, 12}, "points"},
    {"d10 points", {10, 6, 25, 3, 13}, "points"},
    {"d7 points, film-like", {7, 10, 7, 9, 14}, "points"},
    {"d6 cameras", {6, 9, 40, 4, 15}, "cameras"},
    {"d7 cameras", {7, 12, 30, 5, 16}, "cameras"},
    {"d10 cameras", {10, 6, 25, 3, 17}, "cameras"},
    {"d7 cameras, film-like", {7, 10, 7, 9, 18}, "cameras"},
};

class Agreement : public ::testing::TestWithParam<SceneCase> {};

TEST_P(Agreement, WithTheDenseFormulas) {
  const SceneCase& sc = GetParam();
  const Scene s = make_scene(sc.shape);
  const bool cameras = std::strcmp(sc.side, "cameras") == 0;
  const CallResult r = call(s.args(sc.side));
  ASSERT_FALSE(r.failed) << r.error_text;
  ASSERT_EQ(r.outputs.size(), 4u);
  EXPECT_TRUE(r.outputs[kOk].logical_value());
  const Expected e = expected(s, cameras);
  expect_reduced_system(r.outputs[kS], e);
  EXPECT_EQ(r.outputs[kG].dims(), (std::vector<std::size_t>{e.p * e.nkept, 1}));
  expect_vector(r.outputs[kG], e.g, e.g_scale, "g");
  EXPECT_EQ(r.outputs[kInverse].dims(), (std::vector<std::size_t>{e.q, e.q, e.nelim}));
  expect_inverses(r.outputs[kInverse], e);
}

INSTANTIATE_TEST_SUITE_P(Scenes, Agreement, ::testing::ValuesIn(kScenes),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// A scene large enough for many blocks in every pass: every result has the
// same bits for 1, 2, 3 and 8 threads.
TEST(Threads, SameBitsForEveryThreadCount) {
  const Shape shapes[] = {{7, 60, 1200, 6, 21}, {10, 40, 900, 30, 22}};
  for (const Shape& shape : shapes) {
    const Scene s = make_scene(shape);
    for (const char* side : {"points", "cameras"}) {
      SCOPED_TRACE(side);
      const CallResult one = call(s.args(side, 1));
      ASSERT_FALSE(one.failed) << one.error_text;
      const Array::Sparse S1 = one.outputs[kS].sparse_parts();
      for (int threads : {2, 3, 8}) {
        SCOPED_TRACE(threads);
        const CallResult r = call(s.args(side, threads));
        ASSERT_FALSE(r.failed) << r.error_text;
        const Array::Sparse S = r.outputs[kS].sparse_parts();
        EXPECT_EQ(S.jc, S1.jc);
        EXPECT_EQ(S.ir, S1.ir);
        ASSERT_EQ(S.pr.size(), S1.pr.size());
        EXPECT_EQ(std::memcmp(S.pr.data(), S1.pr.data(), S.pr.size() * sizeof(double)), 0);
        for (int slot : {kG, kInverse}) {
          const std::vector<double> a = r.outputs[slot].values(), b = one.outputs[slot].values();
          ASSERT_EQ(a.size(), b.size());
          EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0) << slot;
        }
      }
    }
  }
}

// A block to invert that is not positive definite: ok false, S 0 x 0
// sparse, g 0 x 1, that block of the inverses NaN and every other one as in a
// call without it. The lower triangle of a block is never read.
struct Spoiled {
  const char* name;
  std::function<void(double* block, std::size_t q)> spoil;
  bool ok;
};

const Spoiled kSpoiled[] = {
    {"negative eigenvalue", [](double* b, std::size_t q) {
       for (std::size_t t = 0; t < q * q; ++t) b[t] = 0;
       for (std::size_t a = 0; a < q; ++a) b[a + q * a] = a == 1 ? -1.0 : 1.0; }, false},
    {"zero block", [](double* b, std::size_t q) {
       for (std::size_t t = 0; t < q * q; ++t) b[t] = 0; }, false},
    {"rank one", [](double* b, std::size_t q) {
       for (std::size_t t = 0; t < q * q; ++t) b[t] = 1.0; }, false},
    {"NaN on the diagonal", [](double* b, std::size_t q) {
       b[(q - 1) * (q + 1)] = std::numeric_limits<double>::quiet_NaN(); }, false},
    {"NaN above the diagonal", [](double* b, std::size_t q) {
       b[0 + q * 2] = std::numeric_limits<double>::quiet_NaN(); }, false},
    {"Inf on the diagonal", [](double* b, std::size_t) {
       b[0] = std::numeric_limits<double>::infinity(); }, false},
    {"Inf above the diagonal", [](double* b, std::size_t q) {
       b[1 + q * 2] = std::numeric_limits<double>::infinity(); }, false},
    {"inverse beyond the doubles", [](double* b, std::size_t q) {
       for (std::size_t t = 0; t < q * q; ++t) b[t] = 0;
       for (std::size_t a = 0; a < q; ++a) b[a + q * a] = 1e-310; }, false},
    {"NaN below the diagonal (not read)", [](double* b, std::size_t q) {
       b[2 + q * 0] = std::numeric_limits<double>::quiet_NaN(); }, true},
};

TEST(NotPositiveDefinite, OkFalseAndNothingButTheInverses) {
  const Scene good = make_scene({7, 8, 20, 4, 31});
  for (const char* side : {"points", "cameras"}) {
    const bool cameras = std::strcmp(side, "cameras") == 0;
    const std::size_t q = cameras ? good.d : 3;
    const CallResult reference = call(good.args(side));
    ASSERT_FALSE(reference.failed) << reference.error_text;
    const std::vector<double> good_inverse = reference.outputs[kInverse].values();
    // An observed block and the block nothing observes.
    for (std::size_t which : {std::size_t{2}, (cameras ? good.ncams : good.npts) - 1}) {
      for (const Spoiled& c : kSpoiled) {
        SCOPED_TRACE(std::string(side) + ", block " + std::to_string(which) + ": " + c.name);
        Scene s = good;
        c.spoil(&(cameras ? s.U : s.V)[q * q * which], q);
        // Where nothing is expected to fail, the lower triangle of a kept
        // block is spoilt as well: S is built from the upper ones.
        if (c.ok) c.spoil(&(cameras ? s.V : s.U)[0], cameras ? 3 : s.d);
        const std::size_t arrays_before = mexhost::live_arrays();
        {
          const CallResult r = call(s.args(side));
          ASSERT_FALSE(r.failed) << r.error_text;
          EXPECT_EQ(r.scratch_left, 0u);
          EXPECT_EQ(r.arrays_left, 0u);
          EXPECT_EQ(r.outputs[kOk].logical_value(), c.ok);
          const std::vector<double> inv = r.outputs[kInverse].values();
          ASSERT_EQ(inv.size(), good_inverse.size());
          for (std::size_t t = 0; t < inv.size(); ++t) {
            if (!c.ok && t / (q * q) == which)
              EXPECT_TRUE(std::isnan(inv[t])) << t;
            else
              EXPECT_TRUE(same_bits(inv[t], good_inverse[t])) << t;
          }
          if (c.ok) {
            EXPECT_EQ(r.outputs[kS].sparse_parts().pr, reference.outputs[kS].sparse_parts().pr);
          } else {
            EXPECT_TRUE(mxIsSparse(r.outputs[kS].get()));
            EXPECT_EQ(r.outputs[kS].dims(), (std::vector<std::size_t>{0, 0}));
            EXPECT_EQ(r.outputs[kG].dims(), (std::vector<std::size_t>{0, 1}));
          }
        }
        EXPECT_EQ(mexhost::live_arrays(), arrays_before);
      }
    }
  }
}

// No observations: S is the block diagonal of the kept blocks (each mirrored
// from its upper triangle), g the kept right-hand side, and every block is
// still inverted.
TEST(EmptyList, TheBlockDiagonalAlone) {
  Scene s = make_scene({8, 4, 5, 3, 41});
  s.nobs = 0;
  s.cam.clear();
  s.pt.clear();
  s.W.clear();
  for (const char* side : {"points", "cameras"}) {
    SCOPED_TRACE(side);
    const bool cameras = std::strcmp(side, "cameras") == 0;
    const CallResult r = call(s.args(side));
    ASSERT_FALSE(r.failed) << r.error_text;
    EXPECT_TRUE(r.outputs[kOk].logical_value());
    const Expected e = expected(s, cameras);
    EXPECT_EQ(e.blocks.size(), e.nkept);
    expect_reduced_system(r.outputs[kS], e);
    EXPECT_EQ(r.outputs[kG].values(), cameras ? s.eB : s.eA);
    expect_inverses(r.outputs[kInverse], e);
  }
}

// Inverses a hand can check: a diagonal of powers of two comes out exact
// (its zeros +0, not -0), and a block's lower triangle is not read.
TEST(Inverse, ExactWhereTheArithmeticIs) {
  const double E[9] = {4, 99, 99, 0, 16, 99, 0, 0, 0.25};
  double inv[9];
  ASSERT_TRUE(schur::invert_spd(E, 3, inv));
  const double want[9] = {0.25, 0, 0, 0, 1.0 / 16, 0, 0, 0, 4};
  for (int t = 0; t < 9; ++t) EXPECT_TRUE(same_bits(inv[t], want[t])) << t;

  // [4 2; 2 2]: L = [2 0; 1 1], inverse [0.5 -0.5; -0.5 1].
  const double F[4] = {4, 2, 2, 2};
  double g[4];
  ASSERT_TRUE(schur::invert_spd(F, 2, g));
  EXPECT_EQ(std::vector<double>(g, g + 4), (std::vector<double>{0.5, -0.5, -0.5, 1}));
}

// The assembly's two ways to the coupling blocks, read from couple()'s
// array or formed where they are read, on the build's own vector unit and
// on the widest the processor has: the same S and g to the last bit, on
// both sides, video-like and film-like, with one thread and several.
TEST(AssemblyPaths, StoredOrFormedOnEveryVectorUnitTheSameBits) {
  const Shape shapes[] = {{7, 60, 1200, 6, 31}, {7, 10, 7, 9, 32}, {10, 40, 900, 30, 33}};
  for (const Shape& shape : shapes) {
    const Scene s = make_scene(shape);
    std::vector<observations::Index> cam(s.cam.begin(), s.cam.end()), pt(s.pt.begin(), s.pt.end());
    const observations::List list{s.nobs, s.ncams, s.npts, cam.data(), pt.data()};
    std::vector<observations::Index> cs(s.ncams + 1), co(s.nobs), ps(s.npts + 1), po(s.nobs);
    const observations::Groupings groups =
        observations::group_observations(list, {cs.data(), co.data(), ps.data(), po.data()});
    const schur::Blocks blocks{s.d, s.U.data(), s.V.data(), s.W.data(), s.eA.data(), s.eB.data()};
    for (const observations::Side side : {observations::Side::kPoints, observations::Side::kCameras}) {
      const schur::Reduction r = schur::reduction(blocks, list, groups, side);
      std::vector<double> inverse(r.q * r.q * r.nelim), Y(r.p * r.q * r.nobs);
      ASSERT_TRUE(schur::invert_blocks(r, inverse.data(), 1));
      schur::couple(r, inverse.data(), Y.data(), 1);
      for (int threads : {1, 3}) {
        SCOPED_TRACE(testing::Message() << "d " << s.d << " ncams " << s.ncams << " side "
                                        << (side == observations::Side::kPoints ? "points" : "cameras")
                                        << " threads " << threads);
        const schur::ColumnPlan plan = schur::column_plan(r, threads);
        std::vector<std::size_t> offsets(r.nkept + 1);
        std::vector<observations::Index> markers(plan.slots * r.nkept);
        const std::size_t total = schur::count_neighbours(r, plan, markers.data(), offsets.data());
        std::vector<observations::Index> neighbours(total), heads(plan.slots * plan.heads + 1);
        schur::list_neighbours(r, plan, offsets.data(), markers.data(), neighbours.data());
        const std::size_t n = r.p * r.nkept, nnz = r.p * r.p * total;
        struct Out {
          std::vector<std::uint64_t> jc, ir;
          std::vector<double> pr, g;
        };
        auto assemble = [&](const double* y, bool baseline) {
          Out o{std::vector<std::uint64_t>(n + 1), std::vector<std::uint64_t>(nnz),
                std::vector<double>(nnz, -1.0), std::vector<double>(n, -1.0)};
          schur::assemble<std::uint64_t>(r, plan, inverse.data(), y, offsets.data(),
                                         neighbours.data(), markers.data(), heads.data(), o.jc.data(), o.ir.data(),
                                         o.pr.data(), o.g.data(), baseline);
          return o;
        };
        const Out first = assemble(Y.data(), true);
        for (const double* y : {static_cast<const double*>(Y.data()), static_cast<const double*>(nullptr)})
          for (bool baseline : {true, false}) {
            const Out o = assemble(y, baseline);
            EXPECT_EQ(o.jc, first.jc);
            EXPECT_EQ(o.ir, first.ir);
            EXPECT_EQ(std::memcmp(o.pr.data(), first.pr.data(), nnz * sizeof(double)), 0)
                << (y ? "stored" : "formed") << (baseline ? ", baseline" : ", widest");
            EXPECT_EQ(std::memcmp(o.g.data(), first.g.data(), n * sizeof(double)), 0);
          }
      }
    }
  }
}

}  // namespace
