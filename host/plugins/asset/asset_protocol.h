// The asset protocol: local media files inside the asset scope, which pages play and seek
// through the host's loopback road at their own address (`window.__webhostAssets.base`).
#pragma once

#include <memory>

#include "scope.h"
#include "webhost/app.h"

namespace webhost::plugins {

// The road's check of a requested path: resolved and inside `scope`, as for file commands.
FileAdmission admit_files_in(std::shared_ptr<const PathScope> scope);

// Plugin "asset": no commands; serves the files of the configuration's asset scope.
Plugin asset_protocol();

}  // namespace webhost::plugins
