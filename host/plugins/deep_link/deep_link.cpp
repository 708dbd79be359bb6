#include "deep_link.h"

#include "scope.h"

#include <glib.h>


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
  GError* err = nullptr;
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &err);
  if (!uri) {
    g_clear_error(&err);
    return std::nullopt;
  }
  gchar* scheme = g_ascii_strdown(g_uri_get_scheme(uri), -1);
  bool known = false;
  for (auto& s : schemes_) known |= s == scheme;
  g_free(scheme);
  std::optional<std::string> out;
  if (known) {
    gchar* s = g_uri_to_string(uri);
    out = s;
    g_free(s);
  }
  g_uri_unref(uri);
  return out;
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
    for (std::size_t i = 1; i < argv.size(); ++i)
      if (auto link = state->accept(argv[i])) links.push_back(*link);
    state->set_current(links);
    app.manage(state);
    return {};
  });
  p.command("get_current", [](App& app, Call&, Responder respond) {
    auto state = DeepLinks::of(app);
    auto links = state ? state->current() : std::vector<std::string>{};
    respond.ok(links.empty() ? Json(nullptr) : Json(links));
  });
  return p;
}

}  // namespace webhost::plugins
