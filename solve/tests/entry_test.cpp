// How lm_solve meets its host: every malformed call refused with its
// identifier and a text that names the argument, the place and what was
// expected; nothing returned and nothing left behind.
#include "support.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

using namespace solvetest;

namespace {

// Blocks of 3, 2 and 3; pairs (1, 2) and (2, 3) stored.
System small_system() {
  exact::Rng rng(1);
  System s({3, 2, 3});
  // Pairs are zero-based, and blocks 1 and 3 are not coupled. Columns 1 to 3 therefore hold rows 1
  // to 5, columns 4 and 5 rows 1 to 8, and columns 6 to 8 rows 4 to 8. The column starts are 0, 5,
  // 10, 15, 23, 31, 36, 41, 46; the cases below that change S in place rely on these offsets.
  s.pairs = {{0, 1}, {1, 2}};
  fill_dominant(s, rng);
  return s;
}

// The inputs of one well-formed call, which a case then spoils. Member order matters: a is built
// from s, so s has to be declared before it. The argument list holds bare pointers, so spare keeps
// a replacement array alive until the call is over.
struct Call {
  System s = small_system();
  // The order is zero-based here, unlike the arrays that row_of puts in its place: 2, 0, 1 means
  // block 3 is eliminated first, which the pivot case below depends on.
  Args a{s, std::vector<double>(8, 1.0), {2, 0, 1}};
  Array spare;
};

using Spoil = std::function<void(Call&, std::vector<const mxArray*>&, int&)>;

// The identifier and the text are compared in full, so a change of wording in the plugin has to be
// made here too.
struct Malformed {
  const char* name;
  Spoil spoil;
  const char* id;
  const char* text;
};

// Replaces argument i with a new array kept alive by the call.
Spoil with(int i, std::function<Array(Call&)> make) {
  return [i, make](Call& c, std::vector<const mxArray*>& a, int&) {
    // There is a single spare, so a case can replace one argument only; a second replacement would
    // drop the first array while the list still points at it.
    c.spare = make(c);
    // An index past the end appends instead: with four arguments in the list, index 4 makes the
    // fifth, as the case of five arguments needs.
    if (static_cast<std::size_t>(i) < a.size())
      a[i] = c.spare.get();
    else
      a.push_back(c.spare.get());
  };
}

Spoil row_of(int i, std::vector<double> v) {
  return with(i, [v](Call&) { return Array::matrix(1, v.size(), v); });
}

// S of the small system, changed where it is stored.
Spoil changed_S(std::function<void(mwIndex* jc, mwIndex* ir, double* pr)> change) {
  return with(0, [change](Call& c) {
    // The matrix is built anew for each case, so writing into its arrays leaves the system in the
    // call as it was.
    Array S = c.s.sparse();
    change(mxGetJc(S.get()), mxGetIr(S.get()), mxGetPr(S.get()));
    return S;
  });
}

// S of the small system with one block left out.
Spoil without_block(std::size_t I, std::size_t J) {
  return with(0, [I, J](Call& c) {
    System s = c.s;
    // The pair is row block, then column block, zero-based. Leaving out (1, 0) drops the block
    // below the diagonal and keeps its mirror above, so the fault is found from column 4.
    s.unstored.push_back({I, J});
    return s.sparse();
  });
}

const double kInf = std::numeric_limits<double>::infinity();

// A call stops at the first check that fails, so a case has to pass the checks that come before
// the one it aims at. The 2 x 4 g still has 8 elements and gets past the count; the sizes 3, 0, 2,
// 3 and 3, 2.5, 2.5 both sum to 8, so only the test of single sizes can refuse them. Moving a
// check in checked_call can change which text a case receives.
const Malformed kMalformed[] = {
    {"three arguments", [](Call&, auto& a, int&) { a.pop_back(); }, "lm_solve:nrhs",
     "lm_solve: expected 4 input arguments, got 3"},
    {"five arguments", row_of(4, {1}), "lm_solve:nrhs",
     "lm_solve: expected 4 input arguments, got 5"},
    {"three results", [](Call&, auto&, int& nlhs) { nlhs = 3; }, "lm_solve:nlhs",
     "lm_solve: at most 2 output arguments, got 3"},
    {"full S", with(0, [](Call&) { return Array::doubles({8, 8}); }), "lm_solve:notRealSparse",
     "lm_solve: S must be a real sparse double matrix, got double"},
    {"complex S", with(0, [](Call&) { return Array::complex({8, 8}); }), "lm_solve:notRealSparse",
     "lm_solve: S must be a real sparse double matrix, got a complex double array"},
    {"S not square", with(0, [](Call&) { return Array::sparse(8, 7); }), "lm_solve:badShape",
     "lm_solve: S must be square, got 8 x 7"},
    {"single g", with(1, [](Call&) { return Array::of_class(mxSINGLE_CLASS, {8, 1}); }),
     "lm_solve:notRealDouble", "lm_solve: g must be a real full double array, got single"},
    {"sparse blocks", with(2, [](Call&) { return Array::sparse(1, 3); }),
     "lm_solve:notRealDouble",
     "lm_solve: blocks must be a real full double array, got a sparse double array"},
    {"logical order", with(3, [](Call&) { return Array::of_class(mxLOGICAL_CLASS, {1, 3}); }),
     "lm_solve:notRealDouble", "lm_solve: order must be a real full double array, got logical"},
    {"g one short", with(1, [](Call&) { return Array::matrix(7, 1); }), "lm_solve:lengthMismatch",
     "lm_solve: g must have 8 elements (one per row of S), got 7"},
    {"g as a matrix", with(1, [](Call&) { return Array::matrix(2, 4); }),
     "lm_solve:lengthMismatch", "lm_solve: g must be a vector"},
    {"g not finite",
     with(1, [](Call&) { return Array::matrix(8, 1, {1, 1, 1, kInf, 1, 1, 1, 1}); }),
     "lm_solve:notFinite", "lm_solve: g(4) must be finite, got inf"},
    {"a block of 0", row_of(2, {3, 0, 2, 3}), "lm_solve:badBlocks",
     "lm_solve: blocks(2) must be a whole number from 1 to 15 (the size of a block), got 0"},
    {"a block of 16", row_of(2, {16, 2, 3}), "lm_solve:badBlocks",
     "lm_solve: blocks(1) must be a whole number from 1 to 15 (the size of a block), got 16"},
    {"a block of 2.5", row_of(2, {3, 2.5, 2.5}), "lm_solve:badBlocks",
     "lm_solve: blocks(2) must be a whole number from 1 to 15 (the size of a block), got 2.5"},
    {"blocks as a matrix", with(2, [](Call&) { return Array::matrix(2, 2, {3, 2, 3, 0}); }),
     "lm_solve:badBlocks", "lm_solve: blocks must be a vector, got 2 x 2"},
    {"blocks one row short", row_of(2, {3, 2, 2}), "lm_solve:badBlocks",
     "lm_solve: blocks must sum to 8 (the rows of S), got 7"},
    {"order one short", row_of(3, {1, 2}), "lm_solve:lengthMismatch",
     "lm_solve: order must have 3 elements (one per block), got 2"},
    {"order past the blocks", row_of(3, {1, 4, 2}), "lm_solve:badOrder",
     "lm_solve: order(2) must be a whole number from 1 to 3 (a block), got 4"},
    {"order NaN", row_of(3, {1, 2, std::numeric_limits<double>::quiet_NaN()}),
     "lm_solve:badOrder",
     "lm_solve: order(3) must be a whole number from 1 to 3 (a block), got nan"},
    {"order repeats a block", row_of(3, {3, 1, 3}), "lm_solve:badOrder",
     "lm_solve: order must be a permutation of 1 to 3: order(3) repeats block 3 of order(1)"},
    // Blocks of 1, 3 and 4 over S's 3, 2 and 3: column 1 holds row 5, the
    // first of the block of 4, alone.
    {"a part of a block", row_of(2, {1, 3, 4}), "lm_solve:badPattern",
     "lm_solve: S must be made of whole blocks of the sizes in blocks: column 1 holds row 5 of "
     "block 3 (4 rows) without the whole block"},
    // Blocks of 4, 1 and 3: columns 1 .. 3 hold rows 1 .. 5, column 4 rows 1 .. 8.
    {"columns of one block with other rows", row_of(2, {4, 1, 3}), "lm_solve:badPattern",
     "lm_solve: S must be made of whole blocks of the sizes in blocks: column 4 has other rows "
     "than the first column of its block 1"},
    {"a block without its mirror", without_block(1, 0), "lm_solve:badPattern",
     "lm_solve: S's pattern must be symmetric: column 4 holds the block of row 1, but its mirror "
     "is not stored"},
    {"a mirror without its block", without_block(0, 1), "lm_solve:badPattern",
     "lm_solve: S's pattern must be symmetric: column 1 holds the block of row 4, but its mirror "
     "is not stored"},
    // Column 1 holds blocks 1 and 2 (rows 1 .. 5): listed block 2 first.
    {"blocks out of order in a column", changed_S([](mwIndex*, mwIndex* ir, double*) {
       // Zero-based rows: 3, 4 rise, then 0 does not exceed 4, so the third entry is the one
       // named, as row 1.
       const mwIndex rows[] = {3, 4, 0, 1, 2};
       for (int t = 0; t < 5; ++t) ir[t] = rows[t]; }),
     "lm_solve:badPattern",
     "lm_solve: S's row indices must increase in each column and stay below its size: column 1, "
     "row 1"},
    {"a row past S", changed_S([](mwIndex*, mwIndex* ir, double*) { ir[0] = 8; }),
     "lm_solve:badPattern",
     "lm_solve: S's row indices must increase in each column and stay below its size: column 1, "
     "row 9"},
    {"column starts decreasing", changed_S([](mwIndex* jc, mwIndex*, double*) { jc[2] = 2; }),
     "lm_solve:badPattern",
     "lm_solve: S's column starts must begin at 0, never decrease and end within its stored "
     "entries: column 2"},
    {"column starts past the entries", changed_S([](mwIndex* jc, mwIndex*, double*) {
       // jc[8] is both the end of column 8 and the total number of entries, so 46 becomes 1046.
       // The plugin must notice this before it reads any entry by that count.
       jc[8] += 1000; }),
     "lm_solve:badPattern",
     "lm_solve: S's column starts must begin at 0, never decrease and end within its stored "
     "entries: column 8"},
    // Column 4 (block 2's first) holds rows 1 .. 8: S(2, 4) is its second entry;
    // column 8 holds rows 4 .. 8.
    {"an entry read that is not finite", changed_S([](mwIndex* jc, mwIndex*, double* pr) {
       // The entry lies above the diagonal, in the triangle whose values are read. Column 4 starts
       // at offset 15, so offset 16 is its row 2.
       pr[jc[3] + 1] = -kInf; }),
     "lm_solve:notFinite", "lm_solve: S(2, 4) must be finite, got -inf"},
    // Block 3 comes first and fails its pivot: S(1, 1) is still named.
    {"an entry not finite that the factor does not reach", changed_S(
       [](mwIndex* jc, mwIndex*, double* pr) {
         // Column 6 starts at offset 31 with row 4, so offset 33 is S(6, 6), the first pivot of
         // block 3. At -5 it would end the factorisation with ok false, yet the NaN must still be
         // reported as an error.
         pr[jc[5] + 2] = -5.0;
         pr[jc[0]] = std::numeric_limits<double>::quiet_NaN(); }),
     "lm_solve:notFinite", "lm_solve: S(1, 1) must be finite, got nan"},
    {"a diagonal entry not finite", changed_S([](mwIndex* jc, mwIndex*, double* pr) {
       // Column 8 starts at offset 41 with row 4, so its fifth entry, the last of S, is row 8.
       pr[jc[7] + 4] = std::numeric_limits<double>::quiet_NaN(); }),
     "lm_solve:notFinite", "lm_solve: S(8, 8) must be finite, got nan"},
};

TEST(MalformedCalls, EachRefusedWithItsIdentifierAndText) {
  for (const Malformed& m : kMalformed) {
    SCOPED_TRACE(m.name);
    // Counted before the call's own arrays exist and compared again after the inner scope has
    // destroyed them, so a leak by either the plugin or the test's helpers shows.
    const std::size_t arrays_before = mexhost::live_arrays();
    const std::size_t scratch_before = mexhost::live_scratch();
    {
      Call c;
      std::vector<const mxArray*> args = c.a.list();
      int nlhs = 2;
      m.spoil(c, args, nlhs);
      // Taken after the spoiling, which may itself create an array. The later comparison then
      // counts only what the refused call left behind.
      const std::size_t arrays_with_arguments = mexhost::live_arrays();
      const CallResult r = lm_solve().call(nlhs, args);
      // An assertion rather than an expectation: without an error, the identifier and text below
      // would have nothing to describe. It also ends the loop, so later cases do not run.
      ASSERT_TRUE(r.failed);
      EXPECT_EQ(r.error_id, m.id);
      EXPECT_EQ(r.error_text, m.text);
      EXPECT_FALSE(r.wrote_past_slots);
      EXPECT_EQ(r.bad_releases, 0u);
      for (const Array& o : r.outputs) EXPECT_FALSE(o) << "a refused call returns nothing";
      EXPECT_EQ(mexhost::live_arrays(), arrays_with_arguments);
    }
    EXPECT_EQ(mexhost::live_arrays(), arrays_before);
    EXPECT_EQ(mexhost::live_scratch(), scratch_before);
  }
}

// The same call well formed: solved, both results, one slot or two.
TEST(WellFormedCall, ReturnsXAndOkInTheSlotsGiven) {
  Call c;
  // With nlhs 0 the host still offers one slot, as for a call whose value goes to ans, so x is
  // expected in each round. The second slot exists only with nlhs 2, and writing ok without asking
  // would show as a write past the slots.
  for (int nlhs : {0, 1, 2}) {
    SCOPED_TRACE(nlhs);
    const CallResult r = lm_solve().call(nlhs, c.a.list());
    ASSERT_FALSE(r.failed) << r.error_text;
    EXPECT_EQ(r.outputs[0].dims(), (std::vector<std::size_t>{8, 1}));
    if (nlhs == 2) {
      EXPECT_TRUE(r.outputs[1].logical_value());
    }
    EXPECT_FALSE(r.wrote_past_slots);
    EXPECT_EQ(r.scratch_left, 0u);
    EXPECT_EQ(r.arrays_left, 0u);
  }
}

// A scratch block the host cannot give: outOfMemory, never a crash.
TEST(WellFormedCall, ScratchThatCannotBeHadIsAnError) {
  Call c;
  // The three rounds match the three scratch requests of a call: the check of order, the sizes
  // with the order, and the solution. Failing each in turn covers them all; a further request in
  // the plugin needs a higher bound here.
  for (long k = 0; k < 3; ++k) {
    mexhost::CallOptions opt;
    opt.fail_calloc = k;
    const CallResult r = lm_solve().call(2, c.a.list(), opt);
    ASSERT_TRUE(r.failed) << k;
    EXPECT_EQ(r.error_id, "lm_solve:outOfMemory");
  }
}

}  // namespace
