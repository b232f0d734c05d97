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

// What a result slot holds.
enum class ResultKind { kFull, kSparse, kLogical };

struct Expectation {
  Verdict verdict = Verdict::kEither;
  // A refusal must carry this identifier, or, when empty, any identifier
  // "<plugin>:<mnemonic>" (or a fixed text below).
  std::string id;
  // Or one of these: a call with several faults may report any of them.
  std::vector<std::string> ids;
  // Refusals with a fixed text and no identifier (stepfit's two messages).
  std::string text;
  // Dimensions of every result of an accepted call, before the host drops
  // trailing singletons; empty dimensions: the relations check them.
  std::vector<std::vector<std::size_t>> shapes;
  // The kind of every result (none given: all real full double arrays).
  std::vector<ResultKind> kinds;
  std::string why;  // the rule that decided the verdict, for reports
};

using Args = std::vector<const mxArray*>;

// Another call that must give some of the same results as an accepted one:
// the same arguments with the trailing options struct edited (a struct of
// no fields added when the call has none).
struct Variant {
  const char* name;
  // Edits the options; false when the variant does not apply to them.
  bool (*edit)(ArgRecipe& options);
  // Results (bit s: slot s) that must be the same bits, every NaN alike.
  unsigned same_slots;
};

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
  // Plug-ins with a trailing options struct: the arguments before the
  // optional ones (0: no options), and the calls that must agree with an
  // accepted one.
  int fixed_args;
  const Variant* variants;
  std::size_t nvariants;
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

// Builds the arguments, calls the plug-in (again when it accepts: to see that
// the results repeat bit for bit, that asking for every result changes none
// of those asked for, and each variant) and checks everything the fuzzer
// promises: the verdict, the error's identifier and text, the result kinds,
// shapes and relations, the slots, scratch, created arrays, releases, and
// that no argument was written.
Outcome check_call(const Contract& contract, const mexhost::Plugin& plugin, const CallRecipe& call);

// A one-line description of the call, for reports.
std::string describe(const CallRecipe& call);

}  // namespace fuzzcall

#endif
