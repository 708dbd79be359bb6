#include <unistd.h>

#include <cstdlib>

#include "shell.h"

int main(int argc, char** argv) {
  // Speech recognition's worker threads spin while they wait unless told otherwise, which
  // slows recognition several times over while the recorder or an encoder is busy. The
  // setting is read once when the process starts, so the process starts again with it.
  if (!std::getenv("OMP_WAIT_POLICY")) {
    setenv("OMP_WAIT_POLICY", "passive", 1);
    execv("/proc/self/exe", argv);
  }
  quorvel::run(argc, argv);
}
