// The dialog plugin "dialog": GTK file choosers and message boxes. A path the user picks
// joins the file-system scope, so the page may then read or write it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "webhost/app.h"

namespace webhost::plugins {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots; "*" for any
};

struct FileDialogRequest {
  std::string title;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
  bool multiple = false, directory = false;
};

// Reads {title, defaultPath, filters: [{name, extensions}], multiple, directory}.
Result<FileDialogRequest> file_dialog_request(const Json& options);

enum class MessageButtons { Ok, OkCancel, YesNo };
struct MessageRequest {
  std::string message, title, kind = "info";
  MessageButtons buttons = MessageButtons::Ok;
};
Result<MessageRequest> message_request(const Json& args);

// Commands: open {options} → null | path | [paths]; save {options} → null | path;
// message {message, title?, kind?, buttons?} → "Ok" | "Cancel" | "Yes" | "No";
// ask / confirm → true or false.
Plugin dialog();

}  // namespace webhost::plugins
