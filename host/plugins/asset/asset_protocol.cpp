#include "asset_protocol.h"

namespace webhost::plugins {

FileAdmission admit_files_in(std::shared_ptr<const PathScope> scope) {
  return [scope = std::move(scope)](const std::string& path) { return scope->check(path); };
}

Plugin asset_protocol() {
  Plugin p("asset");
  // Filled once the folders are known; the road asks only after the windows exist.
  auto scope = std::make_shared<PathScope>();
  p.serve_files(admit_files_in(scope));
  p.setup([scope](App& app) -> Status {
    auto data = app.data_dir();
    if (!data) return data.error();
    auto cache = app.cache_dir();
    if (!cache) return cache.error();
    for (auto& pattern : app.config().asset_scope) scope->allow(expand_path_vars(pattern, *data, *cache));
    return {};
  });
  return p;
}

}  // namespace webhost::plugins
