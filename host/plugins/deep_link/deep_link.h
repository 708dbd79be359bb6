// The deep-link plugin "deep-link": links of the application's own URL schemes that the
// program was started with or that reach it while it runs (from a second launch).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "webhost/app.h"

namespace webhost::plugins {

inline constexpr const char* kNewUrlEvent = "deep-link://new-url";

class DeepLinks {
 public:
  explicit DeepLinks(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}
  const std::vector<std::string>& schemes() const { return schemes_; }
  std::vector<std::string> current() const;
  void set_current(std::vector<std::string> links);

  // The link as parsed when it is an absolute URL of one of the schemes (compared after
  // lower-casing, as a parser does), else nothing.
  std::optional<std::string> accept(const std::string& text) const;

  static std::shared_ptr<DeepLinks> of(App& app);

 private:
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::vector<std::string> current_;
};

// The schemes of the configuration's "deep-link" → "desktop" → "schemes".
std::vector<std::string> desktop_schemes(const nlohmann::json& plugin_settings);

// Makes `links` the current ones and sends "deep-link://new-url" with them to every page.
void deliver_links(App& app, const std::vector<std::string>& links);

// Commands: get_current → list of texts, or null when there is none. The setup takes the
// links among the process's arguments as the current ones.
Plugin deep_link();

}  // namespace webhost::plugins
