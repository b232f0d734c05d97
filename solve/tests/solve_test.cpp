// lm_solve's solutions: against a dense Cholesky on block layouts of every
// kind, to the bit where the arithmetic fixes the bits, and ok = false where
// S is not positive definite.
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

using namespace solvetest;

namespace {

std::vector<std::size_t> repeated(std::size_t b, std::size_t count) {
  return std::vector<std::size_t>(count, b);
}

struct Layout {
  const char* name;
  std::function<System(exact::Rng&)> make;
};

System with_pairs(std::vector<std::size_t> sizes, std::size_t pairs, exact::Rng& rng) {
  System s(std::move(sizes));
  random_pairs(s, pairs, rng);
  fill_dominant(s, rng);
  return s;
}

// Blocks 0 .. half - 1 and half .. nb - 1 never meet.
System two_components(exact::Rng& rng) {
  System s(repeated(7, 10));
  for (std::size_t t = 0; t < 12; ++t) {
    const std::size_t base = t % 2 == 0 ? 0 : 5;
    std::size_t I = base + rng.below(5), J = base + rng.below(5);
    if (I == J) continue;
    if (I > J) std::swap(I, J);
    if (!s.stored(I, J)) s.pairs.push_back({I, J});
  }
  fill_dominant(s, rng);
  return s;
}

// Cameras of 6 and three intrinsics groups of 3, each camera coupled to its
// group, as the grouped layout of the reduced system is.
System grouped(exact::Rng& rng) {
  std::vector<std::size_t> sizes = repeated(6, 12);
  sizes.insert(sizes.end(), 3, 3);
  System s(sizes);
  for (std::size_t i = 0; i < 12; ++i) s.pairs.push_back({i, 12 + i % 3});
  random_pairs(s, 20, rng);
  fill_dominant(s, rng);
  return s;
}

const Layout kLayouts[] = {
    {"uniform 3", [](exact::Rng& r) { return with_pairs(repeated(3, 30), 60, r); }},
    {"uniform 7", [](exact::Rng& r) { return with_pairs(repeated(7, 40), 120, r); }},
    {"uniform 9", [](exact::Rng& r) { return with_pairs(repeated(9, 12), 30, r); }},
    {"uniform 15, every pair", [](exact::Rng& r) { return with_pairs(repeated(15, 5), 200, r); }},
    {"cameras of 6, groups of 3", grouped},
    {"sizes 1 to 15", [](exact::Rng& r) {
       std::vector<std::size_t> sizes;
       for (std::size_t b = 1; b <= 15; ++b) sizes.push_back(b);
       return with_pairs(sizes, 30, r); }},
    {"one block", [](exact::Rng& r) { return with_pairs({7}, 0, r); }},
    {"diagonal blocks only", [](exact::Rng& r) { return with_pairs(repeated(7, 6), 0, r); }},
    {"two components", two_components},
};

double relative_error(const std::vector<double>& x, const std::vector<double>& ref) {
  double num = 0.0, den = 0.0;
  for (std::size_t t = 0; t < x.size(); ++t) {
    num += (x[t] - ref[t]) * (x[t] - ref[t]);
    den += ref[t] * ref[t];
  }
  return std::sqrt(num / den);
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// In S's own order, reversed and shuffled: the solution of the dense
// Cholesky, to a few units of the last place of its largest entry.
TEST(Solution, AgreesWithTheDenseCholeskyOnEveryLayoutAndOrder) {
  exact::Rng rng(11);
  for (const Layout& l : kLayouts) {
    const System s = l.make(rng);
    const std::size_t nb = s.size.size();
    const std::vector<double> g = random_vector(s.n, rng);
    const std::vector<double> ref = dense_solution(s, g);
    std::vector<std::size_t> reversed = identity(nb);
    std::reverse(reversed.begin(), reversed.end());
    const std::vector<std::vector<std::size_t>> orders = {identity(nb), reversed,
                                                          shuffled(nb, rng)};
    for (std::size_t o = 0; o < orders.size(); ++o) {
      SCOPED_TRACE(std::string(l.name) + ", order " + std::to_string(o));
      const Solved r = solved(s, g, orders[o]);
      ASSERT_TRUE(r.ok);
      EXPECT_EQ(r.dims, (std::vector<std::size_t>{s.n, 1}));
      EXPECT_LT(relative_error(r.x, ref), 1e-14);
    }
  }
}

// S = L L' for an integer L whose blocks sit where S's do without fill (a
// chain of blocks in S's own order, or the diagonal blocks alone in any
// order): every operation is exact, so x is the integer solution to the bit.
TEST(Solution, ExactWhereEveryOperationIsExact) {
  exact::Rng rng(5);
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;
    bool chain;
    bool shuffle;
  };
  const Case cases[] = {
      {"a chain of mixed blocks", {3, 7, 2, 7, 5, 1}, true, false},
      {"a chain of 7s", repeated(7, 6), true, false},
      {"diagonal blocks, shuffled", repeated(9, 5), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    System s(c.sizes);
    const std::size_t nb = c.sizes.size(), n = s.n;
    // L lower: whole numbers, the diagonal 1 .. 3.
    std::vector<double> L(n * n, 0.0);
    for (std::size_t J = 0; J < nb; ++J)
      for (std::size_t col = s.start[J]; col < s.start[J + 1]; ++col) {
        const std::size_t last = c.chain && J + 1 < nb ? s.start[J + 2] : s.start[J + 1];
        for (std::size_t r = col; r < last; ++r)
          L[r + n * col] = r == col ? 1.0 + static_cast<double>(rng.below(3))
                                    : static_cast<double>(rng.below(5)) - 2.0;
      }
    if (c.chain)
      for (std::size_t J = 0; J + 1 < nb; ++J) s.pairs.push_back({J, J + 1});
    for (std::size_t col = 0; col < n; ++col)
      for (std::size_t r = 0; r < n; ++r) {
        double t = 0.0;
        for (std::size_t m = 0; m < n; ++m) t += L[r + n * m] * L[col + n * m];
        s.at(r, col) = t;
      }
    std::vector<double> truth(n), g(n, 0.0);
    for (double& v : truth) v = static_cast<double>(rng.below(7)) - 3.0;
    for (std::size_t r = 0; r < n; ++r)
      for (std::size_t col = 0; col < n; ++col) g[r] += s.at(r, col) * truth[col];
    const Solved r = solved(s, g, c.shuffle ? shuffled(nb, rng) : identity(nb));
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(same_bits(r.x, truth));
  }
}

// The factor of a component and its solve use the component's blocks alone,
// in their relative order: orders that keep it give the same bits, however
// the components' blocks are interleaved. Blocks that meet nothing are
// components of their own.
TEST(Solution, SameBitsForOrdersThatKeepEachComponentsOrder) {
  exact::Rng rng(3);
  const System s = two_components(rng);
  const std::vector<double> g = random_vector(s.n, rng);
  const Solved first = solved(s, g, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  ASSERT_TRUE(first.ok);
  for (const std::vector<std::size_t>& order :
       {std::vector<std::size_t>{5, 6, 7, 8, 9, 0, 1, 2, 3, 4},
        std::vector<std::size_t>{0, 5, 1, 6, 2, 7, 3, 8, 4, 9}}) {
    const Solved r = solved(s, g, order);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(same_bits(r.x, first.x));
  }
  const System d = with_pairs(repeated(7, 8), 0, rng);
  const std::vector<double> h = random_vector(d.n, rng);
  EXPECT_TRUE(same_bits(solved(d, h, identity(8)).x, solved(d, h, shuffled(8, rng)).x));
}

// The kernels compiled for one block size and the generic ones take the
// same products in the same order: a system of 7s alone (every kernel
// compiled for 7), beside one block of 3 that meets none of them (the 7s'
// kernels still compiled for 7, the 3's generic) and beside 21 such blocks
// (3 the commoner size: the 7s' kernels generic) gives the same bits.
TEST(Solution, KernelsOfOneSizeAndOfMixedSizesGiveTheSameBits) {
  exact::Rng rng(8);
  const System s = with_pairs(repeated(7, 20), 50, rng);
  const std::vector<double> g = random_vector(s.n, rng);
  const std::vector<std::size_t> order = shuffled(20, rng);
  const Solved alone = solved(s, g, order);
  ASSERT_TRUE(alone.ok);
  for (std::size_t threes : {1, 21}) {
    SCOPED_TRACE(threes);
    std::vector<std::size_t> sizes = s.size;
    sizes.insert(sizes.end(), threes, 3);
    System m(sizes);
    m.pairs = s.pairs;
    for (std::size_t c = 0; c < s.n; ++c)
      for (std::size_t r = 0; r < s.n; ++r) m.at(r, c) = s.at(r, c);
    for (std::size_t t = s.n; t < m.n; ++t) m.at(t, t) = 2.0;
    std::vector<double> h = g;
    h.resize(m.n, 1.0);
    // The blocks of 3 interleaved with the 7s, which keep their order.
    std::vector<std::size_t> morder;
    for (std::size_t t = 0; t < 20 || t < threes; ++t) {
      if (t < 20) morder.push_back(order[t]);
      if (t < threes) morder.push_back(20 + t);
    }
    const Solved mixed = solved(m, h, morder);
    ASSERT_TRUE(mixed.ok);
    ASSERT_EQ(mixed.x.size(), m.n);
    EXPECT_TRUE(same_bits(std::vector<double>(mixed.x.begin(), mixed.x.begin() + s.n), alone.x));
  }
}

// Only the upper triangle is read: other values below the diagonal change
// no bit.
TEST(Solution, ReadsTheUpperTriangleOnly) {
  exact::Rng rng(4);
  const System s = grouped(rng);
  const std::vector<double> g = random_vector(s.n, rng);
  const std::vector<std::size_t> order = shuffled(s.size.size(), rng);
  System t = s;
  for (std::size_t c = 0; c < t.n; ++c)
    for (std::size_t r = c + 1; r < t.n; ++r) t.at(r, c) = -7.5;
  const Solved a = solved(s, g, order), b = solved(t, g, order);
  ASSERT_TRUE(a.ok && b.ok);
  EXPECT_TRUE(same_bits(a.x, b.x));
}

// A pivot block that fails its Cholesky, first or after the updates of
// others, or a diagonal block not stored: ok = false and an empty x.
TEST(Solution, NotPositiveDefiniteGivesOkFalseAndAnEmptyX) {
  exact::Rng rng(9);
  struct Case {
    const char* name;
    std::function<System()> make;
  };
  const Case cases[] = {
      {"an indefinite diagonal block", [&] {
         System s = with_pairs(repeated(3, 4), 3, rng);
         s.at(4, 4) = -1.0;
         return s; }},
      {"definite blocks, an indefinite whole", [] {
         System s(repeated(3, 2));
         s.pairs.push_back({0, 1});
         for (std::size_t t = 0; t < 3; ++t) {
           s.at(t, t) = s.at(t + 3, t + 3) = 1.0;
           s.at(t, t + 3) = s.at(t + 3, t) = 2.0;
         }
         return s; }},
      {"a diagonal block not stored", [&] {
         System s = with_pairs(repeated(7, 5), 6, rng);
         s.unstored.push_back({2, 2});
         return s; }},
      {"a zero pivot", [] {
         System s(repeated(2, 2));
         s.at(0, 0) = 1.0;
         s.at(2, 2) = s.at(3, 3) = 1.0;
         return s; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const System s = c.make();
    const std::size_t nb = s.size.size();
    for (const std::vector<std::size_t>& order : {identity(nb), shuffled(nb, rng)}) {
      const Solved r = solved(s, std::vector<double>(s.n, 1.0), order);
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.dims, (std::vector<std::size_t>{0, 0}));
    }
  }
}

// No blocks at all: an empty x, and S is (trivially) positive definite.
TEST(Solution, EmptySystem) {
  const System s(std::vector<std::size_t>{});
  const Solved r = solved(s, {}, {});
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.x.empty());
}

}  // namespace
