/*
 * Lets a command push messages to a page's channel from any thread. Sends append JSON texts under
 * a mutex, and the first send after a flush schedules one main-thread job that delivers everything
 * pending as a single JSON array.
 */
#include <mutex>

#include "webhost/app.h"

namespace webhost {

struct Channel::Impl {
  App* app = nullptr;
  std::function<void(const std::string&)> sink;
  std::mutex mutex;
  std::string pending;  // comma-joined JSON texts waiting for the first thread
  bool scheduled = false;
};

Result<Channel> Channel::from_arg(App& app, const Call& call, const std::string& key) {
  auto v = args::value(call, key);
  if (!v) return v.error();
  const Json& j = *v;
  if (!j.is_object() || !j.contains("__channel") || !j["__channel"].is_number_integer())
    return fail(invalid_args_message(call.command, key, "invalid type: expected a channel"));
  Channel c;
  c.impl_ = std::make_shared<Impl>();
  c.impl_->app = &app;
  c.impl_->sink = app.channel_sink(call.window, j["__channel"].get<std::int64_t>());
  return c;
}

void Channel::send(Json message) const { send_text(impl_, json_text(message)); }

void Channel::send_ordered(const OrderedJson& message) const { send_text(impl_, json_text(message)); }

void Channel::send_text(const std::shared_ptr<Impl>& self, std::string text) {
  if (!self) return;
  std::lock_guard lock(self->mutex);
  if (!self->pending.empty()) self->pending += ',';
  self->pending += text;
  // Later sends only join the batch already scheduled.
  if (self->scheduled) return;
  self->scheduled = true;
  // Messages queued before the first thread gets to them travel in one batch, in order.
  self->app->run_on_main([impl = self] {
    std::string batch;
    {
      std::lock_guard lock(impl->mutex);
      // The sink runs outside the lock; a send meanwhile schedules a fresh job because scheduled
      // is cleared.
      batch.swap(impl->pending);
      impl->scheduled = false;
    }
    impl->sink("[" + batch + "]");
  });
}

}  // namespace webhost
