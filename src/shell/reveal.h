// "Show in folder…": the application command reveal_in_folder {path}.
#pragma once

#include <filesystem>
#include <string>

#include "webhost/app.h"

namespace quorvel {

// The file to show, when `path` is an absolute path that exists and, links resolved, lies
// inside the data folder; else the sentence that refuses it.
webhost::Result<std::filesystem::path> data_folder_item(const std::filesystem::path& data, const std::string& path);

// reveal_in_folder {path}: the file manager shows the file (or its folder opens).
void reveal_in_folder_command(webhost::App& app, webhost::Call& call, webhost::Responder respond);

}  // namespace quorvel
