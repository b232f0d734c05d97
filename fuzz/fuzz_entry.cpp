// libFuzzer target for one plug-in (FUZZ_PLUGIN, loaded from
// FUZZ_PLUGIN_PATH): every input decodes to one call (call_format.h), which
// check_call runs and checks (contracts.h). Any broken promise aborts, so
// libFuzzer keeps the input as a crash artifact.
#include "contracts.h"

#include <cstdio>
#include <cstdlib>

namespace {

const fuzzcall::Contract* contract = nullptr;
const mexhost::Plugin* plugin = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  contract = fuzzcall::find_contract(FUZZ_PLUGIN);
  if (!contract) {
    std::fprintf(stderr, "no contract for %s\n", FUZZ_PLUGIN);
    std::abort();
  }
  // Loaded once and never unloaded: its coverage counters must stay mapped
  // for the whole run.
  plugin = new mexhost::Plugin(FUZZ_PLUGIN_PATH);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const fuzzcall::CallRecipe call =
      fuzzcall::decode(data, size, contract->arguments, contract->results);
  const fuzzcall::Outcome o = fuzzcall::check_call(*contract, *plugin, call);
  if (!o.violation.empty()) {
    std::fprintf(stderr, "\n%s broke a promise: %s\n", contract->name, o.violation.c_str());
    std::abort();
  }
  return o.skipped ? -1 : 0;  // -1: not worth keeping in the corpus
}
