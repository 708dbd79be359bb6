// Runs a program with an argument list (no shell) and collects its output, for tests
// that use real tools as the judge.
#pragma once

#include <string>
#include <vector>

namespace quorvel::testing {

struct ProcessResult {
  int exit_code = -1;  // -1 when it could not be started or was killed
  std::string out;
  std::string err;
};

// Waits at most `timeout_seconds`, then kills the program.
ProcessResult run_process(const std::vector<std::string>& argv, int timeout_seconds = 120);

}  // namespace quorvel::testing
