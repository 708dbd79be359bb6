/*
 * Parses the flags into testmodel::Options and writes a model to the last bare argument, exiting 2
 * without an output path and 1 when writing fails.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "test_model.h"

int main(int argc, char** argv) {
  testmodel::Options options;
  const char* out = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--multilingual") == 0) options.multilingual = true;
    else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) options.seed = static_cast<std::uint32_t>(std::stoul(argv[++i]));
    else out = argv[i];
  }
  if (!out) {
    std::fprintf(stderr, "usage: %s [--multilingual] [--seed N] OUT.bin\n", argv[0]);
    return 2;
  }
  if (!testmodel::write_model(out, options)) {
    std::fprintf(stderr, "can't write %s\n", out);
    return 1;
  }
  return 0;
}
