// Handles that commands give to pages (open files, found updates, downloaded bytes): a
// table of resource ids per application, and the plugin "resources" whose `close`
// releases one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "webhost/app.h"

namespace webhost::plugins {

class Resource {
 public:
  virtual ~Resource() = default;
};

class ResourceTable {
 public:
  using Rid = std::uint32_t;

  Rid add(std::shared_ptr<Resource> resource);
  template <class T>
  std::shared_ptr<T> get(Rid rid) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(rid);
    return it == items_.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
  }
  // Drops the table's reference; the resource ends when its last user lets go.
  bool close(Rid rid);
  std::size_t size() const;

  // The application's table, created on first use.
  static std::shared_ptr<ResourceTable> of(App& app);

 private:
  mutable std::mutex mutex_;
  std::map<Rid, std::shared_ptr<Resource>> items_;
  Rid next_ = 1;
};

std::string unknown_resource_message(std::uint64_t rid);

// "resources": `close` {rid}.
Plugin resources();

}  // namespace webhost::plugins
