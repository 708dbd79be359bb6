// Secrets handed to pages and helper processes: one random source (the kernel's), and a
// comparison whose time says nothing about where two texts differ.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "webhost/result.h"

namespace webhost {

// getrandom(2)'s shape, so tests can stand in for the kernel.
using RandomSource = ssize_t (*)(void* buffer, std::size_t length, unsigned int flags);
ssize_t kernel_random(void* buffer, std::size_t length, unsigned int flags);

// Fills `buffer` from `source`; short reads and interruptions are retried, any other
// failure is an error (never a weaker secret).
Status fill_random(void* buffer, std::size_t length, RandomSource source = kernel_random);
// 32 random bytes as 64 hex digits.
Result<std::string> random_token(RandomSource source = kernel_random);

bool same_text(std::string_view a, std::string_view b);

}  // namespace webhost
