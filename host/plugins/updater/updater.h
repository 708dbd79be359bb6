// The updater plugin "updater": finds a newer version in a manifest fetched over HTTPS,
// downloads it, and installs it only after its minisign signature checks out against the
// configured public key.
//
// Manifest: {"version", "notes"?, "pub_date"?, "platforms": {"linux-x86_64": {"url",
// "signature"}}} (also "linux" as the key); the signature is the .minisig text, or it in
// base64; the download must be https.
//
// Installing on Linux: the update is a self-contained executable (an AppImage). It
// replaces the running program's file named by $APPIMAGE: written beside it under a
// ".part" name, made executable, flushed and then moved over it, so an interrupted
// install leaves the old one. A copy of the application that isn't an AppImage (a
// package or an unpacked folder) isn't touched; installing says so.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "webhost/app.h"

namespace webhost::plugins {

struct UpdaterSettings {
  std::string pubkey;                  // the minisign public key (base64 of the key file)
  std::vector<std::string> endpoints;  // manifest addresses, tried in order
  std::optional<std::string> ca_file;  // trust these certificates instead of the system's
  std::string target = "linux-x86_64";
  static Result<UpdaterSettings> from_json(const nlohmann::json& settings);
};

// -1, 0 or 1 as semantic versions compare ("1.2.3", "v1.2.3", "1.2.3-beta.1").
std::optional<int> compare_versions(const std::string& a, const std::string& b);

struct ManifestEntry {
  std::string version, notes, date, url, signature;
  nlohmann::json raw;
};
Result<ManifestEntry> read_manifest(const nlohmann::json& manifest, const std::string& target);

// Writes `data` over `path` through a ".part" file in the same folder.
Status replace_file(const std::string& path, const std::vector<std::uint8_t>& data);

// Commands: check → null | {rid, currentVersion, version, date, body, rawJson};
// download {rid, onEvent} → rid of the bytes (channel: Started {contentLength}, Progress
// {chunkLength}, Finished); install {updateRid, bytesRid}; download_and_install {rid,
// onEvent}. Resources are released with plugin:resources|close.
Plugin updater(const nlohmann::json& settings);

}  // namespace webhost::plugins
