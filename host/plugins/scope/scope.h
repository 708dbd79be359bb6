// Scopes of the platform plugins: path patterns with canonical-path checks, and the
// per-call scope values an application hands its plugins.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "webhost/result.h"

namespace webhost {
class App;
}

namespace webhost::plugins {

// Scope values that apply to one command called from one window (the allow list of the
// application's admission data: the plugin's global values plus the command's own).
using ScopeFn = std::function<std::vector<nlohmann::json>(const std::string& window, const std::string& command)>;

// Path glob over '/'-separated components: "**" is any number of components (none too,
// hidden ones included), "*" any run of characters inside one component and "?" one
// character, neither matching a leading "." of a component.
bool glob_match(std::string_view pattern, std::string_view path);

// Wildcard match for URLs and names: "*" is any run of characters, nothing else is special.
bool wildcard_match(std::string_view pattern, std::string_view text);

// A literal path as a pattern that matches only itself.
std::string escape_glob(const std::string& literal);

// The process's argument list as the kernel holds it, program path first.
std::vector<std::string> process_arguments();

// Replaces a leading "$APPDATA" / "$APPCACHE" by the given folders.
std::string expand_path_vars(const std::string& pattern, const std::filesystem::path& data_dir,
                             const std::filesystem::path& cache_dir);

// The path an operation really reaches: absolute, every ".." and symbolic link of the
// part that exists resolved by the file system, the part that does not yet exist
// normalised by name. With `follow_last` false the last component is kept as it is (an
// entry that is itself a link is named, not its target).
Result<std::filesystem::path> resolve_path(const std::filesystem::path& path, bool follow_last = true);

// Allow and deny patterns plus single files allowed at run time. Thread-safe.
class PathScope {
 public:
  PathScope() = default;
  PathScope(std::vector<std::string> allow, std::vector<std::string> deny = {});

  // Allows one more pattern or one exact file for the rest of the run.
  void allow(std::string pattern);
  void deny(std::string pattern);
  Status allow_file(const std::filesystem::path& path);

  // True when the already resolved path is inside the scope.
  bool admits(const std::filesystem::path& resolved) const;

  // Resolves the path and checks it; the resolved path is the one to operate on.
  Result<std::filesystem::path> check(const std::filesystem::path& path, bool follow_last = true) const;

  std::vector<std::string> allowed() const;

 private:
  mutable std::shared_mutex mutex_;
  std::vector<std::string> allow_, deny_;
};

std::string forbidden_path_message(const std::filesystem::path& path);

// The file-system plugin's scope as managed state, so that other parts of the application
// (files opened with it, picked files) can widen it.
class FsScope {
 public:
  PathScope scope;
  // The app's scope, or null when the file-system plugin isn't registered.
  static std::shared_ptr<FsScope> of(App& app);
};

}  // namespace webhost::plugins
