// The process plugin "process": ends or restarts the application.
#pragma once

#include <functional>

#include "webhost/app.h"

namespace webhost::plugins {

struct ProcessOptions {
  // Called on `restart` before the loop is asked to end; the default arranges for the
  // program to start itself again (same executable, same arguments) once the process
  // exits, after the plugins' exit hooks have saved their state.
  std::function<void()> arrange_restart;
};

// Commands: exit {code?}, restart.
Plugin process(ProcessOptions options = {});

// The default of `arrange_restart`.
void restart_at_exit();

}  // namespace webhost::plugins
