#include "page_tokens.h"

#include "webhost/secrets.h"

namespace webhost {

Result<std::string> PageTokens::mint(const std::string& label, std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  for (auto& [token, caller] : by_token_)
    if (caller.label == label && caller.generation == generation) return token;
  std::erase_if(by_token_, [&](const auto& e) { return e.second.label == label; });
  auto token = random_token();
  if (!token) return token.error();
  by_token_.emplace(*token, PageCaller{label, generation});
  return token;
}

void PageTokens::revoke(const std::string& label) {
  std::lock_guard lock(mutex_);
  std::erase_if(by_token_, [&](const auto& e) { return e.second.label == label; });
}

std::optional<PageCaller> PageTokens::find(std::string_view token) const {
  std::lock_guard lock(mutex_);
  std::optional<PageCaller> found;
  // Every entry is compared in full so the time taken says nothing about the token.
  for (auto& [t, caller] : by_token_)
    if (same_text(t, token)) found = caller;
  return found;
}

}  // namespace webhost
