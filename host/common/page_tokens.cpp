/*
 * Maps random page tokens to the window label and page generation they were issued for, all under
 * one mutex. make returns an existing token for the same label and generation, so asking twice
 * gives the same token. mint first drops the window's older generations, while mint_ahead keeps
 * them.
 */
#include "page_tokens.h"

#include "webhost/secrets.h"

namespace webhost {

Result<std::string> PageTokens::make(const std::string& label, std::uint64_t generation, bool end_earlier) {
  std::lock_guard lock(mutex_);
  if (end_earlier)
    std::erase_if(by_token_, [&](const auto& e) { return e.second.label == label && e.second.generation < generation; });
  for (auto& [token, caller] : by_token_)
    if (caller.label == label && caller.generation == generation) return token;
  auto token = random_token();
  // When the random source fails, nothing is stored.
  if (!token) return token.error();
  by_token_.emplace(*token, PageCaller{label, generation});
  return token;
}

Result<std::string> PageTokens::mint(const std::string& label, std::uint64_t generation) {
  return make(label, generation, true);
}

Result<std::string> PageTokens::mint_ahead(const std::string& label, std::uint64_t generation) {
  return make(label, generation, false);
}

void PageTokens::revoke_before(const std::string& label, std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  std::erase_if(by_token_, [&](const auto& e) { return e.second.label == label && e.second.generation < generation; });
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
