/*
 * Implements reveal_in_folder: a requested path is accepted only when, with links resolved, it
 * lies inside the app's data folder and exists. The file manager is then asked to show it, on a
 * blocking task.
 */
#include "reveal.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "opener.h"

namespace quorvel {

webhost::Result<std::filesystem::path> data_folder_item(const std::filesystem::path& data, const std::string& path) {
  auto outside = webhost::fail("\"" + path + "\" isn't in the app's data folder.");
  std::filesystem::path p(path);
  // A relative path is refused before any file-system call.
  if (path.find('\0') != std::string::npos || !p.is_absolute()) return outside;
  std::error_code ec;
  // Both sides are resolved, so a link inside the data folder can't reach beyond it.
  auto root = std::filesystem::canonical(data, ec);
  if (ec) return outside;
  auto real = std::filesystem::weakly_canonical(p, ec);
  if (ec) return outside;
  // Compares path components, not text: "/d/app" is not a prefix of "/d/application/x", because
  // "app" and "application" differ.
  auto [r, q] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
  if (r != root.end()) return outside;
  struct stat st {};
  // weakly_canonical accepts a missing tail, so existence is checked separately.
  if (::stat(real.c_str(), &st) != 0) return webhost::fail("\"" + path + "\" doesn't exist.");
  return real;
}

void reveal_in_folder_command(webhost::App& app, webhost::Call& call, webhost::Responder respond) {
  auto path = webhost::args::string(call, "path");
  if (!path) return respond.fail(path.message());
  auto data = app.data_dir();
  if (!data) return respond.fail(data.message());
  // The lookup and the file-manager call run off the calling thread, with the folder, path and
  // responder moved into the task.
  app.spawn_blocking([data = *data, path = *path, respond = std::move(respond)] {
    auto item = data_folder_item(data, path);
    if (!item) return respond.fail(item.message());
    auto shown = webhost::plugins::reveal_in_file_manager(item->string());
    shown ? respond.ok(nullptr) : respond.fail(shown.message());
  });
}

}  // namespace quorvel
