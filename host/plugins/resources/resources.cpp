/*
 * Keeps one ResourceTable per App as managed state, plus a "resources" plugin whose close command
 * drops an entry by id. Ids come from a counter that starts at 1 and only goes up. Every table
 * operation holds the table's mutex.
 */
#include "resources.h"

namespace webhost::plugins {

ResourceTable::Rid ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  Rid rid = next_++;
  items_[rid] = std::move(resource);
  return rid;
}

bool ResourceTable::close(Rid rid) {
  // This is declared before the lock, so it is destroyed after the guard. If this was the last
  // reference, the resource's destructor runs outside the lock.
  std::shared_ptr<Resource> dropped;  // released outside the lock
  std::lock_guard lock(mutex_);
  auto it = items_.find(rid);
  if (it == items_.end()) return false;
  dropped = std::move(it->second);
  items_.erase(it);
  return true;
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

std::shared_ptr<ResourceTable> ResourceTable::of(App& app) {
  // One process-wide mutex covers lookup and creation. Without it, two threads that both find no
  // table could each create and manage one.
  static std::mutex create;
  std::lock_guard lock(create);
  auto table = app.state<ResourceTable>();
  if (!table) {
    table = std::make_shared<ResourceTable>();
    app.manage(table);
  }
  return table;
}

std::string unknown_resource_message(std::uint64_t rid) {
  return "The resource " + std::to_string(rid) + " doesn't exist or was already closed.";
}

Plugin resources() {
  Plugin p("resources");
  p.command("close", [](App& app, Call& call, Responder respond) {
    auto rid = args::u32(call, "rid");
    if (!rid) return respond.fail(rid.message());
    auto table = ResourceTable::of(app);
    // Closing may end an open file; that waits on the blocking pool, not the first thread.
    app.spawn_blocking([table, rid = *rid, respond] {
      // The call fails if the id was never issued or is already closed.
      if (!table->close(rid)) return respond.fail(unknown_resource_message(rid));
      respond.ok(nullptr);
    });
  });
  p.setup([](App& app) -> Status {
    ResourceTable::of(app);
    return {};
  });
  return p;
}

}  // namespace webhost::plugins
