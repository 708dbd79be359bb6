// Decimal digits of an unsigned number without allocation (usable in signal handlers).
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvel::crash_log {

struct Decimal {
  char digits[20];
  int length = 0;
  explicit Decimal(std::uint64_t v) {
    char reversed[20];
    int n = 0;
    do {
      reversed[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    for (int i = 0; i < n; ++i) digits[i] = reversed[n - 1 - i];
    length = n;
  }
  std::string_view text() const { return {digits, static_cast<std::size_t>(length)}; }
};

}  // namespace quorvel::crash_log
