#include "host_config.h"

#include "capabilities.h"

#include <cstdlib>
#include <string_view>

#include "webhost/webfiles.h"

const webhost::WebFileTable& quorvel_web_files();

namespace quorvel {

namespace {

// Sources by which pages reach the host: the app scheme itself, and the host's loopback
// HTTP server (byte replies, uploads and media files).
constexpr const char* kIpcOrigin = "app: app://localhost";
constexpr const char* kAssetOrigin = "http://127.0.0.1:*";

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

}  // namespace

std::string app_host() { return env_or("QUORVEL_APP_HOST", "app.quorvel.app"); }

// The public half of the key that signs update packages (a minisign public key, base64
// of the key file). A setting, so test builds and forks can point it at their own key.
std::string updater_pubkey() { return env_or("QUORVEL_UPDATER_PUBKEY", ""); }

webhost::Policy content_security_policy(bool development) {
  std::string connect = std::string("'self' ") + kIpcOrigin + " " + kAssetOrigin + " blob: data: https: wss:";
  if (development) connect += " ws://localhost:* http://localhost:*";
  return {
      {"base-uri", "'self'"},
      {"connect-src", connect},
      {"default-src", std::string("'self' ") + kIpcOrigin},
      {"font-src", "'self' data:"},
      {"form-action", "'none'"},
      {"frame-src", "'none'"},
      {"img-src", std::string("'self' ") + kAssetOrigin + " data: blob: https:"},
      {"media-src", std::string("'self' ") + kAssetOrigin + " blob: mediastream: https:"},
      {"object-src", "'none'"},
      {"script-src", "'self' 'wasm-unsafe-eval'"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"worker-src", "'self' blob:"},
  };
}

std::optional<std::string> loopback_service_origin(const std::string& text) {
  constexpr std::string_view prefix = "http://127.0.0.1:";
  if (text.size() <= prefix.size() || text.size() > prefix.size() + 5 || text.compare(0, prefix.size(), prefix) != 0)
    return std::nullopt;
  std::string_view port(text.data() + prefix.size(), text.size() - prefix.size());
  if (port[0] == '0') return std::nullopt;
  long value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return std::nullopt;
  return text;
}

webhost::Policy admit_service_origin(webhost::Policy policy, const std::string& origin) {
  for (auto& [name, sources] : policy)
    if (name == "connect-src") sources += " ws://" + origin.substr(std::string_view("http://").size());
  return policy;
}

Context generated_context() {
  auto config = std::make_shared<webhost::Config>();
  config->product_name = kProductName;
  config->version = kVersion;
  config->identifier = kIdentifier;
  config->scheme = kAppScheme;

  webhost::WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = kProductName;
  main.width = 1280;
  main.height = 800;
  main.min_width = 800;
  main.min_height = 560;
  main.center = true;
  main.visible = false;
  main.file_drop = false;
  main.zoom_hotkeys = true;
  main.canvas_capture = true;  // the recorder crops and scales through canvases
  config->windows.push_back(main);

  config->policy = content_security_policy(false);
  config->web_files = quorvel_web_files().as_web_files();
  config->asset_scope = {"$APPDATA/library/**", "$APPDATA/library/**/.*"};
  config->capabilities.admits = [](const std::string& window, const std::string& command) {
    return acl::resolved().admits(window, command);
  };
  config->sidecars = {std::string("bin/") + kSidecar};

  std::string host = app_host();
  config->plugins = {
      {"deep-link",
       {{"desktop", {{"schemes", {kDeepLinkScheme}}}},
        {"mobile",
         {{{"host", host}, {"pathPrefix", {"/j/"}}, {"scheme", {"https"}}},
          {{"host", env_or("QUORVEL_STAGING_HOST", "staging.quorvel.app")}, {"pathPrefix", {"/j/"}}, {"scheme", {"https"}}},
          {{"appLink", false}, {"host", "signed-in"}, {"scheme", {kDeepLinkScheme}}}}}}},
      {"updater", {{"endpoints", {env_or("QUORVEL_UPDATE_ENDPOINT", ("https://" + host + "/updates/latest.json").c_str())}},
                   {"pubkey", updater_pubkey()}}},
  };
  // A private update server may use its own certificate authority (a mirror inside a
  // company, a test server); the system's authorities are used otherwise.
  if (const std::string ca = env_or("QUORVEL_UPDATE_CA_FILE", ""); !ca.empty()) config->plugins["updater"]["caFile"] = ca;

  PackageInfo pkg{kProductName, {kVersionMajor, kVersionMinor, kVersionPatch}, kVersion,
                  "A teleprompter that follows your voice, a recorder and a simple editor in one app", "app",
                  "Quorvel Works <hello@quorvel.app>"};
  return Context{std::move(config), std::move(pkg)};
}

}  // namespace quorvel
