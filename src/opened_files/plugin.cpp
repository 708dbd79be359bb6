/*
 * Connects the opened-files list to the host app. Setup stores an OpenedFiles as app state and
 * publishes the first launch's file arguments, read from /proc/self/cmdline. on_second_instance
 * does the same with a later launch's arguments and working folder. push_opened_files filters the
 * paths through allow_opened_paths, appends them, emits an event with no payload and raises
 * "main". The page then calls take_opened_files to receive and clear the list.
 */
#include "opened_files/plugin.h"

#include <fstream>
#include <iterator>
#include <memory>

#include "deep_link.h"
#include "scope.h"

namespace quorvel::opened_files {

namespace {

void bring_main_forward(webhost::App& app) {
  if (auto* main = app.window("main")) {
    main->show();  // also un-minimises
    main->focus();
  }
}

}  // namespace

// The file holds the arguments NUL-separated with a trailing NUL, which ends the loop without
// adding an empty item. An empty argument in the middle stays as an empty string, and an
// unreadable file gives an empty list.
std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

webhost::Status opened_files_setup(webhost::App& app) {
  // The list must be registered before the push below, because push_opened_files quietly drops
  // paths when no OpenedFiles state exists.
  app.manage(std::make_shared<OpenedFiles>());
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  // Skipping 1 drops the program path. If the current folder can't be read, the empty folder makes
  // every relative argument refused.
  push_opened_files(app, opened_file_args(process_arguments(), 1, ec ? std::filesystem::path() : cwd));
  return {};
}

webhost::Plugin opened_files_plugin() { return webhost::Plugin("opened-files").setup(opened_files_setup); }

std::vector<std::string> allow_opened_paths(webhost::App& app, const std::vector<std::filesystem::path>& paths) {
  // The page reads opened files through the file-system plugin, so each one joins its
  // scope; without that plugin there is no scope to widen.
  auto scope = webhost::plugins::FsScope::of(app);
  std::vector<std::string> out;
  for (const auto& p : paths) {
    // Texts go to the page as JSON strings, so a path whose bytes aren't UTF-8 is dropped.
    if (!valid_utf8(p.native())) continue;
    if (scope && !scope->scope.allow_file(p)) continue;
    out.push_back(p.native());
  }
  return out;
}

void push_opened_files(webhost::App& app, const std::vector<std::filesystem::path>& paths) {
  if (paths.empty()) return;
  auto texts = allow_opened_paths(app, paths);
  if (auto list = app.state<OpenedFiles>()) list->push(texts);
  // The event carries null; the page learns the paths only through take_opened_files.
  app.emit(kOpenedFilesEvent, nullptr);
  bring_main_forward(app);
}

webhost::Json take_opened_files(webhost::App& app) {
  auto list = app.state<OpenedFiles>();
  // With no list registered, the page gets an empty array rather than an error.
  return list ? webhost::Json(list->take()) : webhost::Json::array();
}

void on_second_instance(webhost::App& app, const std::vector<std::string>& argv, const std::string& cwd) {
  auto links = webhost::plugins::DeepLinks::of(app);
  // A link is taken only when the second launch has exactly one argument after the program path.
  if (links && !links->schemes().empty() && argv.size() == 2)
    if (auto link = links->accept(argv[1])) webhost::plugins::deliver_links(app, {*link});
  bring_main_forward(app);
  push_opened_files(app, opened_file_args(argv, 1, cwd));
}

}  // namespace quorvel::opened_files
