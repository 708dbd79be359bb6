#include <cstdlib>

#include "shell.h"

namespace {

// Speech recognition's worker threads spin while they wait unless told otherwise, which
// slows recognition several times over while the recorder or an encoder is busy. The
// OpenMP runtime reads the setting once, when its library initialises; functions of the
// executable's pre-initialisation array run before any shared library's initialiser, so
// the setting is in place in time without starting the process again.
void passive_openmp(int, char**, char**) {
  if (!std::getenv("OMP_WAIT_POLICY")) setenv("OMP_WAIT_POLICY", "passive", 1);
}

[[gnu::used, gnu::section(".preinit_array")]] void (*const kPassiveOpenmp)(int, char**, char**) = &passive_openmp;

}  // namespace

int main(int argc, char** argv) { quorvel::run(argc, argv); }
