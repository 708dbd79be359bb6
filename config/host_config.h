// The application's fixed host configuration and package information, built once at start.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "quorvel/version.h"
#include "webhost/config.h"

namespace quorvel {

inline constexpr const char* kProductName = "Quorvel";
inline constexpr const char* kIdentifier = "com.quorvelworks.quorvel";
inline constexpr const char* kAppScheme = "app";
inline constexpr const char* kAppHost = "localhost";
inline constexpr const char* kDeepLinkScheme = "quorvel";
inline constexpr const char* kSidecar = "quorvel-ffmpeg";

struct SemVer {
  int major = 0, minor = 0, patch = 0;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string version_text;
  std::string description;
  std::string package_name;
  std::string authors;
};

struct Context {
  std::shared_ptr<const webhost::Config> config;
  PackageInfo package;
};

// The production policy; `development` adds the loopback development server sources.
webhost::Policy content_security_policy(bool development);

// A service stand-in's origin for a test run: exactly "http://127.0.0.1:<port>" (port 1-65535),
// else nothing.
std::optional<std::string> loopback_service_origin(const std::string& text);
// The policy that also lets pages open the live socket of that loopback origin (its HTTP
// requests are already admitted as the host's own loopback road's).
webhost::Policy admit_service_origin(webhost::Policy policy, const std::string& origin);

// Builds the configuration with the compiled-in web files. Called once, on its own thread.
Context generated_context();

// The maker's hosts; overridable for tests and staging through the environment.
std::string app_host();
std::string updater_pubkey();

}  // namespace quorvel
