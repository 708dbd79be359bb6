// The one token table of the host: each page load of a window gets its own unguessable
// token, which the page passes on the byte roads; the token alone says which page calls.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "webhost/result.h"

namespace webhost {

struct PageCaller {
  std::string label;
  std::uint64_t generation = 0;
};

class PageTokens {
 public:
  // The page's token, made on first ask; an older page's token of the window ends.
  Result<std::string> mint(const std::string& label, std::uint64_t generation);
  // A new page load or a closed window ends the window's token.
  void revoke(const std::string& label);
  std::optional<PageCaller> find(std::string_view token) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, PageCaller, std::less<>> by_token_;
};

}  // namespace webhost
