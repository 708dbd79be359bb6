// Media files over HTTP: Range requests of one byte range, as media players send them, and
// the content type a file's name gives.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace webhost {

struct ByteRange {
  std::uint64_t first = 0, last = 0;  // inclusive
  std::uint64_t length() const { return last - first + 1; }
};

enum class RangeKind { Whole, Partial, Unsatisfiable };

struct RangeAnswer {
  RangeKind kind = RangeKind::Whole;
  ByteRange range;
};

// Reads a Range header value against a file of `size` bytes: "bytes=a-b", "bytes=a-",
// "bytes=-n". A header that can't be read, or another unit, is ignored (the whole file);
// of several ranges the first is answered.
RangeAnswer parse_range(std::string_view header, std::uint64_t size);

// A media file's content type by its extension (any case); "application/octet-stream" otherwise.
const char* media_type_for(std::string_view name);

}  // namespace webhost
