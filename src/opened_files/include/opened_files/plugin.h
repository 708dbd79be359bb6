// The "opened-files" plugin over the host: files from the command line and from second
// launches, published to the page with the event "opened-files" and taken with
// `opened_files_take`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "opened_files/opened_files.h"
#include "webhost/app.h"

namespace quorvel::opened_files {

inline constexpr const char* kOpenedFilesEvent = "opened-files";

// Registers the empty list, then publishes the launch's own file arguments (never the
// program's path). Never fails.
webhost::Plugin opened_files_plugin();
webhost::Status opened_files_setup(webhost::App& app);

// The process's argument list, program path first.
std::vector<std::string> process_arguments();

// The paths as texts; a path that can't be carried as text (not UTF-8) is left out.
std::vector<std::string> allow_opened_paths(webhost::App& app, const std::vector<std::filesystem::path>& paths);

// Appends the paths to the list, tells every page, and brings "main" forward; does nothing
// at all for an empty list. Call on the first thread.
void push_opened_files(webhost::App& app, const std::vector<std::filesystem::path>& paths);

// The body of `opened_files_take`: the waiting paths as a JSON array; the list is emptied.
webhost::Json take_opened_files(webhost::App& app);

// A second launch: hands a link of the application's schemes (its only argument) to the
// deep-link plugin, brings "main" forward and publishes its files. Relative paths are
// taken from `cwd`, the second launch's working folder.
void on_second_instance(webhost::App& app, const std::vector<std::string>& argv, const std::string& cwd);

}  // namespace quorvel::opened_files
