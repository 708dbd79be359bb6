/*
 * Keeps the deep links of the application's own schemes: those among the process arguments at
 * setup, and any later ones given to deliver_links. DeepLinks guards its current list with a mutex
 * and lives in the app's state, where get_current and deliver_links find it.
 */
#include "deep_link.h"

#include <glib.h>

#include "scope.h"
#include "webhost/glib_ptr.h"

namespace webhost::plugins {

std::vector<std::string> DeepLinks::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void DeepLinks::set_current(std::vector<std::string> links) {
  std::lock_guard lock(mutex_);
  current_ = std::move(links);
}

std::optional<std::string> DeepLinks::accept(const std::string& text) const {
  // Text that doesn't parse as an absolute URI yields nothing; an accepted link is returned as
  // GLib re-serializes it rather than as typed.
  std::unique_ptr<GUri, ReleaseWith<g_uri_unref>> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri) return std::nullopt;
  // Only the parsed scheme is lower-cased; the configured names are compared as written.
  GChars scheme(g_ascii_strdown(g_uri_get_scheme(uri.get()), -1));
  bool known = false;
  for (auto& s : schemes_) known |= s == scheme.get();
  if (!known) return std::nullopt;
  return std::string(GChars(g_uri_to_string(uri.get())).get());
}

std::shared_ptr<DeepLinks> DeepLinks::of(App& app) { return app.state<DeepLinks>(); }

std::vector<std::string> desktop_schemes(const nlohmann::json& settings) {
  std::vector<std::string> out;
  if (!settings.is_object()) return out;
  auto dl = settings.find("deep-link");
  if (dl == settings.end() || !dl->is_object()) return out;
  auto desktop = dl->find("desktop");
  if (desktop == dl->end() || !desktop->is_object()) return out;
  auto schemes = desktop->find("schemes");
  if (schemes == desktop->end() || !schemes->is_array()) return out;
  for (auto& s : *schemes)
    if (s.is_string()) out.push_back(s);
  return out;
}

void deliver_links(App& app, const std::vector<std::string>& links) {
  if (auto state = DeepLinks::of(app)) state->set_current(links);
  app.emit(kNewUrlEvent, links);
}

Plugin deep_link() {
  Plugin p("deep-link");
  p.setup([](App& app) -> Status {
    auto state = std::make_shared<DeepLinks>(desktop_schemes(app.config().plugins));
    std::vector<std::string> links;
    auto argv = process_arguments();
    // Starts at 1 to skip the program's own name.
    for (std::size_t i = 1; i < argv.size(); ++i)
      if (auto link = state->accept(argv[i])) links.push_back(*link);
    state->set_current(links);
    app.manage(state);
    return {};
  });
  p.command("get_current", [](App& app, Call&, Responder respond) {
    auto state = DeepLinks::of(app);
    auto links = state ? state->current() : std::vector<std::string>{};
    // An empty list answers null, also when the state was never set up.
    respond.ok(links.empty() ? Json(nullptr) : Json(links));
  });
  return p;
}

}  // namespace webhost::plugins
