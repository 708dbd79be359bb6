// The one token table of the host: each page load of a window gets its own unguessable
// token, which the page passes on the byte roads (and which names its media files' address);
// the token alone says which page calls.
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
  // The page's token, made on first ask; the tokens of the window's earlier pages end.
  Result<std::string> mint(const std::string& label, std::uint64_t generation);
  // The token of a page the window has not loaded yet (its start-up script carries it in);
  // the current page's token stays.
  Result<std::string> mint_ahead(const std::string& label, std::uint64_t generation);
  // The window's page `generation` has replaced the earlier ones: their tokens end.
  void revoke_before(const std::string& label, std::uint64_t generation);
  // A closed window ends all of its tokens.
  void revoke(const std::string& label);
  std::optional<PageCaller> find(std::string_view token) const;

 private:
  Result<std::string> make(const std::string& label, std::uint64_t generation, bool end_earlier);

  mutable std::mutex mutex_;
  std::map<std::string, PageCaller, std::less<>> by_token_;
};

}  // namespace webhost
