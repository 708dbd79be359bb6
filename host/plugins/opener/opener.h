// The opener plugin "opener": opens web, mail and phone links with the system's handler
// and shows files in the file manager. Whatever the scope allows, only http, https,
// mailto and tel addresses are ever handed to the system.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scope.h"
#include "webhost/app.h"

namespace webhost::plugins {

struct OpenerOptions {
  ScopeFn scope;            // allow values {url: pattern} for a call from a window
  bool link_clicks = true;  // the page script that opens ctrl-clicked and "_blank" links
};

// The address to hand over, or why not: it must parse as an absolute address of one of
// the four schemes, hold no white space or control characters, and match a pattern of
// the scope ("*" matches anything).
Result<std::string> check_url(const std::string& url, const std::vector<nlohmann::json>& scope);

// Commands: open_url {url}, reveal_item_in_dir {path}. The system handler is `xdg-open`
// started from an argument list, or GIO's default handler when it is missing.
Plugin opener(OpenerOptions options);

// Shows a file in the file manager: `org.freedesktop.FileManager1.ShowItems` on the session
// bus when that name has an owner, else its folder with GIO's default handler. Blocks.
Status reveal_in_file_manager(const std::string& path);

// The page script of `link_clicks`.
extern const char* const kLinkClickScript;

}  // namespace webhost::plugins
