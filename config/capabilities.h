// The application's command admission: plugin manifests and the "main" and "prompter"
// capabilities, resolved once into the admission table and the scopes the platform
// plugins apply.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel::acl {

using Json = nlohmann::json;

struct Permission {
  std::string id;
  std::vector<std::string> allow;  // command names
  std::vector<std::string> deny;
  std::vector<Json> scope;         // allow values
};

struct PermissionSet {
  std::string id;
  std::vector<std::string> members;  // "id" of the same manifest, or "<key>:<id>"
};

struct Manifest {
  std::string key;  // "fs", "core:window", …
  std::vector<Permission> permissions;
  std::vector<PermissionSet> sets;
};

struct CapabilityEntry {
  std::string ref;                // "<key>:<id>", e.g. "core:window:allow-show"
  std::vector<Json> extra = {};   // extra scope allow values
};

struct Capability {
  std::string window;
  std::vector<CapabilityEntry> entries;
};

struct AdmissionEntry {
  std::string window;
  std::optional<int> scope;  // command-scope number, from 1
};

struct Resolved {
  std::map<std::string, std::vector<AdmissionEntry>> admitted;  // command key → entries
  std::map<std::string, std::vector<AdmissionEntry>> denied;
  std::map<int, std::vector<Json>> command_scopes;
  std::map<std::string, std::vector<Json>> global_scopes;  // plugin key → allow values

  bool admits(const std::string& window, const std::string& command) const;
  // The allow values that apply to `command` ("plugin:x|y") from `window`: the plugin's
  // global scope, then the command scopes of the matching entries.
  std::vector<Json> scope_values(const std::string& window, const std::string& command) const;
};

// "plugin:<key without core:>|<command>".
std::string command_key(const std::string& plugin_key, const std::string& command);

// Resolves capabilities in order against the manifests. Unknown references are a
// programming error and abort: the data is fixed at build time.
Resolved resolve(const std::vector<Manifest>& manifests, const std::vector<Capability>& capabilities);

// The application's data.
const std::vector<Manifest>& manifests();
const std::vector<Capability>& capabilities();
const Resolved& resolved();  // built once

// The allow values for a command from a window (what the platform plugins take as their scope).
std::vector<Json> scope_values(const std::string& window, const std::string& command);

// Path patterns of the file-system scope ("$APPDATA/…").
std::vector<std::string> fs_scope_patterns();

}  // namespace quorvel::acl
