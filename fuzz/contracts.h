// What each plug-in must do with any call, as the fuzzer checks it: which
// calls it must accept, which it must refuse (and with which error), the
// exact shapes of its results, and value relations that hold whatever the
// numbers are. A call that is neither clearly well formed nor clearly
// malformed (a calib of 5 rows holding enough elements, say) may go either
// way, but if accepted it must still give results of the right shapes.
#ifndef LMP_FUZZ_CONTRACTS_H
#define LMP_FUZZ_CONTRACTS_H

#include <embedded_host.h>

#include "call_format.h"

#include <cstddef>
#include <string>
#include <vector>

namespace fuzzcall {

enum class Verdict { kAccept, kRefuse, kEither };

struct Expectation {
  Verdict verdict = Verdict::kEither;
  // A refusal must carry this identifier, or, when empty, any identifier
  // "<plugin>:<mnemonic>" (or a fixed text below).
  std::string id;
  // Refusals with a fixed text and no identifier (stepfit's two messages).
  std::string text;
  // Dimensions of every result of an accepted call, before the host drops
  // trailing singletons.
  std::vector<std::vector<std::size_t>> shapes;
  std::string why;  // the rule that decided the verdict, for reports
};

using Args = std::vector<const mxArray*>;

struct Contract {
  const char* name;
  int arguments;
  int results;
  // False when an accepted call would do unbounded work (a step count in the
  // millions): such inputs are skipped, not called.
  bool (*bounded)(const Args& args);
  Expectation (*expect)(int nlhs, const Args& args);
  // Relations between the arguments and the results returned (one per slot,
  // a slot the call did not fill is a null Array). "" or what broke.
  std::string (*relations)(const Args& args, const std::vector<mexhost::Array>& out);
};

// nullptr for an unknown name.
const Contract* find_contract(const std::string& plugin);

struct Outcome {
  bool skipped = false;   // outside the size bounds: not called
  bool accepted = false;  // the plug-in returned results
  Verdict verdict = Verdict::kEither;
  std::string violation;  // "" when everything held
  std::string rule;       // why the call was expected to pass or fail
};

// Builds the arguments, calls the plug-in (twice when it accepts, to see that
// the results repeat bit for bit) and checks everything the fuzzer promises:
// the verdict, the error's identifier and text, the result shapes and
// relations, the slots, scratch, created arrays, releases, and that no
// argument was written.
Outcome check_call(const Contract& contract, const mexhost::Plugin& plugin, const CallRecipe& call);

// A one-line description of the call, for reports.
std::string describe(const CallRecipe& call);

}  // namespace fuzzcall

#endif
