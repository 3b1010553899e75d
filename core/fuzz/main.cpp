// One fuzzing executable per target, named by QB_FUZZ_TARGET when built.
#include <cstdio>
#include <cstdlib>

#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const qb::fuzz::Target* target = [] {
    const qb::fuzz::Target* t = qb::fuzz::find_target(QB_FUZZ_TARGET);
    if (!t) {
      std::fprintf(stderr, "no fuzz target %s\n", QB_FUZZ_TARGET);
      std::abort();
    }
    return t;
  }();
  target->run({data, size});
  return 0;
}
