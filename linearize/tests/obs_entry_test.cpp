// How lm_linearize_obs meets its host: malformed calls, sizes that cannot be
// created, scratch that cannot be had, and the result slots it is given.
#include <embedded_host.h>
#include <gtest/gtest.h>

#include <entry/entry.h>
#include <linearize/result_sizes.h>

#include "model.h"
#include "obs_support.h"
#include "support.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace obstest;
using model::Scene;

namespace {

// NaN compares false with everything, so a range test written as v < 1 || v > n lets it through.
// The cam and weights rows that use these two values require a refusal that also catches NaN and
// infinity.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Two cameras of six parameters, three points, four observations: every
// argument well formed.
struct Call {
  // Arrays are filled column by column, so the first four numbers are camera 1 (800, 800, 320,
  // 240) and the next four camera 2. The column counts here, 2 cameras, 3 points and 4
  // observations, are the ones quoted in the expected error texts; changing a shape means changing
  // those texts as well.
  Array calib = Array::matrix(4, 2, {800, 800, 320, 240, 700, 700, 320, 240});
  Array cameras = Array::matrix(6, 2, {0.1, 0, 0, 0, 0, 5, 0, 0.2, 0, 0.5, 0, 6});
  Array points = Array::matrix(3, 3, {0, 0, 0, 0.5, 0.5, 0.5, -0.5, 0.2, 1});
  Array obs = Array::matrix(2, 4, {300, 200, 310, 210, 320, 220, 330, 230});
  // Indices count from 1 and are deliberately not grouped by camera: column 1 of obs is camera 1
  // seeing point 3, columns 2 and 3 belong to camera 2, and column 4 is camera 1 again. This
  // vector is a row and pt is a column, so the valid call covers both orientations.
  Array cam = Array::matrix(1, 4, {1, 2, 2, 1});
  Array pt = Array::matrix(4, 1, {3, 1, 2, 1});
  Array options = Array::structure({{"threads", Array::scalar(2)}});
  // The list holds raw pointers into this object's arrays, so the Call must outlive every use of
  // it. The options are left out; a caller that wants a seventh argument appends it.
  std::vector<const mxArray*> args() const {
    return {calib.get(), cameras.get(), points.get(), obs.get(), cam.get(), pt.get()};
  }
};

// A malformed call: argument `arg` replaced by `value` (index 6 adds the
// options), or the argument list and nlhs changed by `spoil`.
struct Malformed {
  const char* name;
  // Position in the argument list, 0 for calib up to 5 for pt and 6 for the options, or kCount. It
  // also decides which of the two functions below is run; the other is empty in that row, and
  // calling an empty std::function throws.
  int arg;
  // A function rather than a ready array, so the replacement is built while its row runs and is
  // released before the host's live counts are compared.
  std::function<Array()> value;
  // Edits the argument list and nlhs in place through the references. The missing pt row goes this
  // way too, since a null pointer has no Array to own it.
  std::function<void(std::vector<const mxArray*>&, int&)> spoil;
  const char* id;
  const char* text;  // the whole text of the error
};

using Args = std::vector<const mxArray*>;
// Negative, so it cannot collide with a real argument position.
constexpr int kCount = -1;  // the counts are spoiled, not an argument
constexpr int kOptions = 6;

Array row(std::vector<double> v) { return Array::matrix(1, v.size(), v); }
Array column(std::vector<double> v) { return Array::matrix(v.size(), 1, v); }
Array options(const char* field, Array value) {
  return Array::structure({{field, std::move(value)}});
}

// Both macros rely on the joining of adjacent string literals, so their argument must itself be a
// literal: ID("nrhs") becomes "lm_linearize_obs:nrhs". A text split over two lines still counts as
// one argument.
#define ID(x) "lm_linearize_obs:" x
#define TEXT(x) "lm_linearize_obs: " x

// Each row departs from the valid call in one respect, so that the expected error does not hinge
// on the order of the checks. The wrong-class arrays keep the right shape, as the 4 x 2 single
// calib does, and the 2 x 2 cam has the right four elements but is no vector. Positions in the
// texts count from 1: cam = (1, 0, 1, 1) is reported at cam(2). With points emptied to 3 x 0, the
// first entry of pt, 3, is the one named.
const Malformed kMalformed[] = {
    {"five arguments", kCount, {}, [](Args& a, int&) { a.pop_back(); }, ID("nrhs"),
     TEXT("expected 6 or 7 input arguments, got 5")},
    {"eight arguments", kCount, {}, [](Args& a, int&) { a.resize(8, a[0]); }, ID("nrhs"),
     TEXT("expected 6 or 7 input arguments, got 8")},
    {"no arguments", kCount, {}, [](Args& a, int&) { a.clear(); }, ID("nrhs"),
     TEXT("expected 6 or 7 input arguments, got 0")},
    {"ten results", kCount, {}, [](Args&, int& nlhs) { nlhs = 10; }, ID("nlhs"),
     TEXT("at most 9 output arguments, got 10")},
    {"missing pt", kCount, {}, [](Args& a, int&) { a[5] = nullptr; }, ID("notRealDouble"),
     TEXT("pt is missing")},
    {"single calib", 0, [] { return Array::of_class(mxSINGLE_CLASS, {4, 2}); }, {},
     ID("notRealDouble"), TEXT("calib must be a real full double array, got single")},
    {"complex cameras", 1, [] { return Array::complex({6, 2}); }, {}, ID("notRealDouble"),
     TEXT("cameras must be a real full double array, got a complex double array")},
    {"sparse points", 2, [] { return Array::sparse(3, 3); }, {}, ID("notRealDouble"),
     TEXT("points must be a real full double array, got a sparse double array")},
    {"int32 obs", 3, [] { return Array::of_class(mxINT32_CLASS, {2, 4}); }, {},
     ID("notRealDouble"), TEXT("obs must be a real full double array, got int32")},
    {"logical cam", 4, [] { return Array::of_class(mxLOGICAL_CLASS, {1, 4}); }, {},
     ID("notRealDouble"), TEXT("cam must be a real full double array, got logical")},
    {"calib of 3 rows", 0, [] { return Array::matrix(3, 2); }, {}, ID("badRows"),
     TEXT("calib must have 4 rows, got 3")},
    {"cameras of 5 rows", 1, [] { return Array::matrix(5, 2); }, {}, ID("badRows"),
     TEXT("cameras must have 6 to 10 rows, got 5")},
    {"cameras of 11 rows", 1, [] { return Array::matrix(11, 2); }, {}, ID("badRows"),
     TEXT("cameras must have 6 to 10 rows, got 11")},
    {"points of 2 rows", 2, [] { return Array::matrix(2, 3); }, {}, ID("badRows"),
     TEXT("points must have 3 rows, got 2")},
    {"obs of 3 rows", 3, [] { return Array::matrix(3, 4); }, {}, ID("badRows"),
     TEXT("obs must have 2 rows, got 3")},
    {"obs of three dimensions", 3, [] { return Array::doubles({2, 2, 2}); }, {}, ID("badRows"),
     TEXT("obs must be a 2 x nobs matrix, got 3 dimensions")},
    {"calib for one camera of two", 0, [] { return Array::matrix(4, 1); }, {},
     ID("tooFewColumns"), TEXT("calib must have at least 2 columns, got 1")},
    {"cam one short", 4, [] { return row({1, 1, 1}); }, {}, ID("lengthMismatch"),
     TEXT("cam must have 4 elements (one per column of obs), got 3")},
    {"pt one long", 5, [] { return column({1, 1, 1, 1, 1}); }, {}, ID("lengthMismatch"),
     TEXT("pt must have 4 elements (one per column of obs), got 5")},
    {"cam as a matrix", 4, [] { return Array::matrix(2, 2, {1, 1, 1, 1}); }, {},
     ID("lengthMismatch"), TEXT("cam must be a row or column vector")},
    {"cam 0", 4, [] { return row({1, 0, 1, 1}); }, {}, ID("badIndex"),
     TEXT("cam(2) must be a whole number from 1 to 2 (cameras), got 0")},
    {"cam 1.5", 4, [] { return row({1, 1, 1.5, 1}); }, {}, ID("badIndex"),
     TEXT("cam(3) must be a whole number from 1 to 2 (cameras), got 1.5")},
    {"cam NaN", 4, [] { return row({kNaN, 1, 1, 1}); }, {}, ID("badIndex"),
     TEXT("cam(1) must be a whole number from 1 to 2 (cameras), got nan")},
    {"cam Inf", 4, [] { return row({1, 1, 1, kInf}); }, {}, ID("badIndex"),
     TEXT("cam(4) must be a whole number from 1 to 2 (cameras), got inf")},
    {"cam past the cameras", 4, [] { return row({1, 3, 1, 1}); }, {}, ID("badIndex"),
     TEXT("cam(2) must be a whole number from 1 to 2 (cameras), got 3")},
    {"pt past the points", 5, [] { return column({4, 1, 1, 1}); }, {}, ID("badIndex"),
     TEXT("pt(1) must be a whole number from 1 to 3 (points), got 4")},
    {"pt -1", 5, [] { return column({1, 1, 1, -1}); }, {}, ID("badIndex"),
     TEXT("pt(4) must be a whole number from 1 to 3 (points), got -1")},
    {"no points to index", 2, [] { return Array::matrix(3, 0); }, {}, ID("badIndex"),
     TEXT("pt(1) is 3, but there are no points")},
    {"options not a struct", kOptions, [] { return Array::scalar(2); }, {}, ID("badOptions"),
     TEXT("options must be a 1 x 1 struct with fields among threads, derivatives, weights, distortion, estimate_distortion, groups, loss, loss_scale, fixed_cameras, fixed_points, fixed_intrinsics, got 2")},
    {"unknown option", kOptions, [] { return options("thread", Array::scalar(2)); }, {},
     ID("unknownOption"),
     TEXT("options has no field 'thread'; the fields are threads, derivatives, weights, distortion, estimate_distortion, groups, loss, loss_scale, fixed_cameras, fixed_points, fixed_intrinsics")},
    {"threads 0", kOptions, [] { return options("threads", Array::scalar(0)); }, {},
     ID("badOption"), TEXT("options.threads must be a whole number from 1 to 256, got 0")},
    {"threads 2.5", kOptions, [] { return options("threads", Array::scalar(2.5)); }, {},
     ID("badOption"), TEXT("options.threads must be a whole number from 1 to 256, got 2.5")},
    {"threads as int32", kOptions,
     [] { return options("threads", Array::of_class(mxINT32_CLASS, {1, 1})); }, {},
     ID("badOption"),
     TEXT("options.threads must be a whole number from 1 to 256, got a 1 x 1 int32 array")},
    {"derivatives 'central'", kOptions,
     [] { return options("derivatives", Array::string("central")); }, {}, ID("badOption"),
     TEXT("options.derivatives must be 'forward' or 'exact', got 'central'")},
    {"weights one short", kOptions, [] { return options("weights", row({1, 1, 1})); }, {},
     ID("badOption"),
     TEXT("options.weights must be a real double vector of 4 elements (one per observation), "
          "got a 1 x 3 double array")},
    {"weights as single", kOptions,
     [] { return options("weights", Array::of_class(mxSINGLE_CLASS, {1, 4})); }, {},
     ID("badOption"),
     TEXT("options.weights must be a real double vector of 4 elements (one per observation), "
          "got a 1 x 4 single array")},
    {"a negative weight", kOptions, [] { return options("weights", column({1, -1, 1, 1})); },
     {}, ID("badOption"), TEXT("options.weights(2) must be finite and at least 0, got -1")},
    {"a NaN weight", kOptions, [] { return options("weights", column({1, 1, kNaN, 1})); }, {},
     ID("badOption"), TEXT("options.weights(3) must be finite and at least 0, got nan")},
    {"an infinite weight", kOptions, [] { return options("weights", row({1, 1, 1, kInf})); },
     {}, ID("badOption"), TEXT("options.weights(4) must be finite and at least 0, got inf")},
};

#undef ID
#undef TEXT

}  // namespace

// Each is refused with its identifier and text before anything is created
// or taken; no slot is filled and the host is left as it was.
TEST(ListMalformedCalls, EachRefusedWithItsIdentifierAndText) {
  for (const Malformed& m : kMalformed) {
    SCOPED_TRACE(m.name);
    // Taken afresh for each row, so a leak is reported under the row that caused it and does not
    // carry over into the next.
    const std::size_t arrays_before = mexhost::live_arrays();
    const std::size_t scratch_before = mexhost::live_scratch();
    {
      // The inner scope ends the life of the arguments, the replacement and the result, so the
      // counts compared after it contain nothing that the test itself still holds.
      Call c;
      Args args = c.args();
      int nlhs = kSlots;
      // Owns the replacement for as long as args points to it; a temporary would be gone before
      // the call reads it.
      Array replaced;
      if (m.arg == kCount) {
        m.spoil(args, nlhs);
      } else {
        replaced = m.value();
        // Grows the list but never shrinks it. For the options, max(6, 7) adds a seventh entry;
        // for calib, max(6, 1) keeps all six, where a plain resize to arg + 1 would leave one
        // argument and raise the count error instead.
        args.resize(std::max<std::size_t>(args.size(), m.arg + 1));
        args[m.arg] = replaced.get();
      }
      const CallResult r = list_plugin().call(nlhs, args);
      ASSERT_TRUE(r.failed);
      EXPECT_EQ(r.error_id, m.id);
      EXPECT_EQ(r.error_text, m.text);
      EXPECT_EQ(r.scratch_taken, 0u);
      EXPECT_FALSE(r.wrote_past_slots);
      EXPECT_EQ(r.bad_releases, 0u);
      for (const Array& o : r.outputs) EXPECT_FALSE(o) << "a refused call returns nothing";
    }
    EXPECT_EQ(mexhost::live_arrays(), arrays_before);
    EXPECT_EQ(mexhost::live_scratch(), scratch_before);
  }
}

// The well-formed call the table spoils really is well formed, with and
// without its options.
TEST(ListMalformedCalls, TheUnspoiledCallSucceeds) {
  Call c;
  // The same list serves both calls, first with six arguments and then with the options appended
  // as the seventh.
  std::vector<const mxArray*> args = c.args();
  lmtest::expect_clean_success(list_plugin().call(kSlots, args), kSlots);
  args.push_back(c.options.get());
  lmtest::expect_clean_success(list_plugin().call(kSlots, args), kSlots);
}

// No argument a host could hold makes a result size overflow on this
// machine, so the rule is driven with the counts themselves: each array the
// call creates is checked, in creation order (B last, when it is scratch
// for V and eB), and only those it creates.
TEST(ListResultSizes, EveryArrayTheCallCreatesIsChecked) {
  // The counts below come from integer division by an array's elements per item: m * (K / m) is at
  // most K, while m * (K / m + 1) exceeds it. For e, with two elements per observation, K / 2 + 1
  // is therefore the smallest count refused.
  const std::size_t K = entry::kMaxElements;
  struct Case {
    const char* name;
    linearize::ProblemSize n;
    std::size_t nobs;
    int slots;
    const char* text;  // "" = fits
  } cases[] = {
      {"e", {1, 1, 6}, K / 2 + 1, 1,
       "lm_linearize_obs: the size of e (2 x 576460752303423488) does not fit this host"},
      {"W not requested", {1, 1, 10}, K / 2, 1, ""},
      {"U", {K / 36 + 1, 1, 6}, 1, 2,
       "lm_linearize_obs: the size of U (6 x 6 x 32025597350190194) does not fit this host"},
      {"V", {1, K / 9 + 1, 6}, 1, 3,
       "lm_linearize_obs: the size of V (3 x 3 x 128102389400760776) does not fit this host"},
      {"B as scratch", {1, 1, 6}, K / 6 + 1, 3,
       "lm_linearize_obs: the size of B (2 x 3 x 192153584101141163) does not fit this host"},
      {"no scratch without V", {1, 1, 6}, K / 6 + 1, 2, ""},
      {"W", {1, 1, 10}, K / 30 + 1, 9,
       "lm_linearize_obs: the size of W (10 x 3 x 38430716820228233) does not fit this host"},
      {"W at the limit", {1, 1, 10}, K / 30, 9, ""},
  };
  // Carries the function name that prefixes the expected identifier and texts.
  const entry::Checker check("lm_linearize_obs");
  // The fitting rows show that arrays not created go unchecked. K / 6 + 1 observations overflow B
  // with three slots, where V needs it, yet pass with two. In the W row, 30 elements per
  // observation outgrow the 20 of A, 6 of B and 2 of e, so W is the only array too large.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.text == '\0') {
      EXPECT_NO_THROW(linearize::check_list_result_sizes(check, c.n, c.nobs, c.slots));
      continue;
    }
    try {
      linearize::check_list_result_sizes(check, c.n, c.nobs, c.slots);
      // Reached only when the check returned without throwing. An exception of another type is not
      // caught below and fails the test through the framework.
      ADD_FAILURE() << "no error";
    } catch (const mexhost::HostError& e) {
      EXPECT_EQ(e.identifier, "lm_linearize_obs:sizeOverflow");
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
}

// A host gives max(nlhs, 1) slots. Those hold exactly what a nine-slot call
// returns there, in both modes; nothing is stored past them and nothing is
// left behind. The scratch shows what each call computes from: the list's
// orders, and B as scratch when V or eB are asked for without B.
TEST(ListResultSlots, OnlyTheRequestedResultsAreMadeAndHoldTheFullCallsBits) {
  // The regime fixture, and a scene whose intrinsic parameters differ from
  // its calib columns.
  for (const Scene& s : {lmtest::with_default_nans(lmtest::regime_scene(10)),
                         lmtest::with_default_nans(lmtest::random_scene(8, 10, true, 3, 5))})
  for (const char* mode : {"forward", "exact"}) {
    SCOPED_TRACE(mode);
    const List l = list_of_visible(s, 3);
    // One set of options serves the full call and the shorter ones, so their bits are compared
    // within the same derivative mode.
    Options o;
    o.derivatives = mode;
    const CallResult full = call_list(s, l, kSlots, &o);
    lmtest::expect_clean_success(full, kSlots);
    // A fatal assertion inside a helper returns only from that helper. Without this test the loop
    // below would index the results of a failed call.
    if (HasFatalFailure()) return;
    // One request is for the observation list. From three slots, where V appears, to eight, B is a
    // second request; at nine it is a returned result, so the count drops back to one.
    struct Case {
      int nlhs;
      std::size_t scratch;
    } cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {6, 2}, {8, 2}, {9, 1}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.nlhs);
      // Counted while full is still alive, so its nine arrays belong to the baseline and only
      // those of the shorter call can change the number.
      const std::size_t arrays_before = mexhost::live_arrays();
      {
        const CallResult r = call_list(s, l, c.nlhs, &o);
        lmtest::expect_clean_success(r, c.nlhs);
        if (HasFatalFailure()) return;
        EXPECT_EQ(r.scratch_taken, c.scratch);
        // Bounded by the slots actually given and not by nlhs, so the call with nlhs 0 still has
        // its single slot compared.
        for (std::size_t k = 0; k < r.outputs.size(); ++k) {
          // The values are compared as a flat list, which would not reveal a wrong shape, so the
          // dimensions are checked separately.
          EXPECT_EQ(r.outputs[k].dims(), full.outputs[k].dims()) << kSlotName[k];
          EXPECT_TRUE(SameBits(kSlotName[k], full.outputs[k].values(), r.outputs[k].values(),
                               NaNs::kSameBits));
        }
      }
      EXPECT_EQ(mexhost::live_arrays(), arrays_before) << "nothing outlives the returned results";
    }
  }
}

// Failing either scratch request is an error and the call returns nothing;
// the host releases what the call had created and taken.
TEST(ListScratch, UnavailableScratchIsAnErrorAndReturnsNothing) {
  const Scene s = lmtest::random_scene(2, 6, false, 3, 4);
  const List l = list_of_visible(s, 1);
  // nth counts requests from 0. The second failure needs a call that makes two requests, hence
  // three slots; with nine there is no request for B to refuse.
  struct Case {
    int nlhs;
    long nth;
    const char* text;
  } cases[] = {{9, 0, "lm_linearize_obs: no memory for the observation list"},
               {3, 1, "lm_linearize_obs: no memory for the point blocks B"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::size_t arrays_before = mexhost::live_arrays();
    const std::size_t scratch_before = mexhost::live_scratch();
    {
      CallOptions host;
      host.fail_calloc = c.nth;
      const CallResult r = call_list(s, l, c.nlhs, nullptr, host);
      ASSERT_TRUE(r.failed);
      EXPECT_EQ(r.error_id, "lm_linearize_obs:outOfMemory");
      EXPECT_EQ(r.error_text, c.text);
      // The refused request is counted too: failing request 0 gives 1, and failing request 1 gives
      // 2. This also shows that the call stops at the failure and asks for nothing more.
      EXPECT_EQ(r.scratch_taken, static_cast<std::size_t>(c.nth) + 1);
      EXPECT_FALSE(r.wrote_past_slots);
      for (const Array& o : r.outputs) EXPECT_FALSE(o);
    }
    EXPECT_EQ(mexhost::live_arrays(), arrays_before);
    EXPECT_EQ(mexhost::live_scratch(), scratch_before);
  }
}
