/*
 * Answers `resolve_directory` by mapping a folder name to one of the application's folders,
 * optionally joining a relative path and normalising the result lexically.
 */
#include "path_plugin.h"

#include <cstdlib>

namespace webhost::plugins {

Plugin path_plugin() {
  Plugin p("path");
  p.command("resolve_directory", [](App& app, Call& call, Responder respond) {
    auto which = args::string(call, "directory");
    if (!which) return respond.fail(which.message());
    auto rest = args::optional_string(call, "path");
    if (!rest) return respond.fail(rest.message());
    Result<std::filesystem::path> dir = fail("Unknown folder \"" + *which + "\".");
    // All three names map to the same data folder.
    if (*which == "appData" || *which == "appLocalData" || *which == "appConfig") dir = app.data_dir();
    else if (*which == "appCache") dir = app.cache_dir();
    else if (*which == "home" && std::getenv("HOME")) dir = std::filesystem::path(std::getenv("HOME"));
    else if (*which == "temp") dir = std::filesystem::temp_directory_path();
    // Read-only files that come with the application, beside the executable.
    else if (*which == "resource") dir = app.executable_dir() / "resources";
    if (!dir) return respond.fail(dir.message());
    std::filesystem::path out = *dir;
    // An empty `path` is ignored; `..` is not refused, so "../x" lands beside the folder after
    // normalising.
    if (*rest && !(*rest)->empty()) {
      std::filesystem::path tail = **rest;
      if (tail.is_absolute()) return respond.fail(invalid_args_message(call.command, "path", "expected a relative path"));
      out /= tail;
    }
    respond.ok(out.lexically_normal().string());
  });
  return p;
}

}  // namespace webhost::plugins
