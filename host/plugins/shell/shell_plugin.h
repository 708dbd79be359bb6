// The shell plugin "shell": runs programs that its scope names (on this application only
// the FFmpeg sidecar beside the executable), from an argument list, with output as
// channel messages split into lines.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scope.h"
#include "webhost/app.h"

namespace webhost::plugins {

struct ShellOptions {
  // Allow values {name, sidecar, args, cmd?} for a call from a window.
  ScopeFn scope;
};

// Which file a request may run: a scope entry must name the program (a sidecar also by its
// file name) with the same `sidecar` flag and admit the arguments (`args` true: any list;
// a list of texts: exactly those). A sidecar must be one of the configured external
// programs and runs from `exe_dir`.
Result<std::filesystem::path> resolve_program(const std::string& program, bool sidecar,
                                              const std::vector<std::string>& args,
                                              const std::vector<nlohmann::json>& scope,
                                              const std::vector<std::string>& sidecars,
                                              const std::filesystem::path& exe_dir);

// Commands: execute, spawn, stdin_write, kill. Children still running when the loop ends
// are killed.
Plugin shell(ShellOptions options);

}  // namespace webhost::plugins
