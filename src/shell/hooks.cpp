#include <algorithm>
#include <cctype>
#include <string>

#include "host_config.h"
#include "shell.h"

namespace quorvel {

namespace {

struct Url {
  std::string scheme, host;
};

// Scheme (lower case) and host of an absolute URL, as far as the navigation guard needs.
Url parse_url(const std::string& url) {
  Url u;
  auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return u;
  u.scheme = url.substr(0, colon);
  for (auto& c : u.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (url.compare(colon, 3, "://") != 0) return u;
  std::string rest = url.substr(colon + 3);
  std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  if (!authority.empty() && authority[0] == '[') {
    u.host = authority.substr(0, authority.find(']') + 1);
  } else {
    u.host = authority.substr(0, authority.find(':'));
  }
  for (auto& c : u.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return u;
}

}  // namespace

// This host serves its pages only under the app scheme at "localhost"; there is no second
// http origin for the same files, so only that form counts besides "about" and "blob".
bool is_app_page_address(const std::string& url) {
  Url u = parse_url(url);
  if (u.scheme == "about" || u.scheme == "blob") return true;
  return u.scheme == kAppScheme && u.host == kAppHost;
}

bool stay_on_app_pages(webhost::Window&, const std::string& url) { return is_app_page_address(url); }

// Microphone and camera for the application's own pages only; other kinds keep the
// webview's own handling. Display capture and device lists serve the recorder.
webhost::Permission allow_camera_and_microphone(webhost::App&, const webhost::PermissionRequest& request) {
  if (request.origin != std::string(kAppScheme) + "://" + kAppHost) return webhost::Permission::Default;
  if (request.kinds.empty()) return webhost::Permission::Default;
  for (auto k : request.kinds) {
    if (k != webhost::PermissionKind::Microphone && k != webhost::PermissionKind::Camera &&
        k != webhost::PermissionKind::DisplayCapture && k != webhost::PermissionKind::DeviceInfo)
      return webhost::Permission::Default;
  }
  return webhost::Permission::Allow;
}

void on_main_window_destroyed(webhost::App& app, const webhost::WindowEvent& event) {
  if (event.kind != webhost::WindowEventKind::Destroyed || event.label != "main") return;
  std::vector<std::string> others;
  for (auto* w : app.windows())
    if (w->label() != "main") others.push_back(w->label());
  for (auto& label : others)
    if (auto* w = app.window(label)) w->close();
}

std::string build_target_script(const std::string& target) {
  return "window.__QUORVEL_TARGET__ = " + webhost::Json(target).dump() + ";";
}

}  // namespace quorvel
