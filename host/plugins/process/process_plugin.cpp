/*
 * Provides `exit` and `restart`; restart arms a one-time `atexit` handler that re-executes the
 * current binary with the arguments saved when it was armed, then asks the app to exit.
 */
#include "process_plugin.h"

#include "scope.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

namespace webhost::plugins {

namespace {

// A function-local static, so it exists whenever the `atexit` handler runs; its strings' `data()`
// give the mutable `char*` that `execv` takes.
std::vector<std::string>& saved_arguments() {
  static std::vector<std::string> args;
  return args;
}

void exec_self() {
  std::vector<char*> argv;
  for (auto& a : saved_arguments()) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Descriptors are close-on-exec, and the single-instance lock goes with them.
  ::execv("/proc/self/exe", argv.data());
}

}  // namespace

void restart_at_exit() {
  static std::atomic<bool> armed{false};
  // A second call does nothing, so `exec_self` is registered with `atexit` only once.
  if (armed.exchange(true)) return;
  saved_arguments() = process_arguments();
  std::atexit(exec_self);
}

Plugin process(ProcessOptions options) {
  if (!options.arrange_restart) options.arrange_restart = restart_at_exit;
  Plugin p("process");
  p.command("exit", [](App& app, Call& call, Responder respond) {
    int code = 0;
    // An absent or null `code` means 0; otherwise the 64-bit value is narrowed to `int`.
    if (call.args.contains("code") && !call.args["code"].is_null()) {
      auto c = args::i64(call, "code");
      if (!c) return respond.fail(c.message());
      code = static_cast<int>(*c);
    }
    // The reply is sent before the app is asked to exit.
    respond.ok(nullptr);
    app.exit(code);
  });
  p.command("restart", [options](App& app, Call&, Responder respond) {
    // The restart is arranged before exit is requested, so the handler is already registered when
    // the process exits.
    options.arrange_restart();
    respond.ok(nullptr);
    app.exit(0);
  });
  return p;
}

}  // namespace webhost::plugins
