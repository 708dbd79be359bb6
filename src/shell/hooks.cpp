#include <algorithm>
#include <cctype>
#include <string>

#include "host_config.h"
#include "shell.h"

namespace quorvel {

namespace {

// The scheme of an absolute URL in lower case, or empty when it has none.
std::string url_scheme(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return {};
  std::string scheme = url.substr(0, colon);
  for (auto& c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return scheme;
}

}  // namespace

// The host serves the application's pages only as "app://localhost/..." exactly: no user
// information, no port, the host in lower case. There is no http origin for the same files
// here, so besides "about" and "blob" only that form is one of the application's pages.
bool is_app_page_address(const std::string& url) {
  std::string scheme = url_scheme(url);
  if (scheme == "about" || scheme == "blob") return true;
  if (scheme != kAppScheme) return false;
  std::string authority = std::string("//") + kAppHost;
  std::string rest = url.substr(scheme.size() + 1);
  if (!rest.starts_with(authority)) return false;
  return rest.size() == authority.size() || rest[authority.size()] == '/';
}

// A refused navigation leaves the page where it is; nothing is logged (the application
// installs no log writer).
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
