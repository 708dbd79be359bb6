// Any text as a library path, and any JSON as the screen recorder's start arguments or a
// rectangle. The first byte picks the road. Checks: nothing crashes; a text taken as a
// library path names "library" first and holds no "..", no NUL and no prefix or root;
// an accepted region lies on the screen.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "media/args.h"
#include "media/library_path.h"

using namespace quorvel::media;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void library_path(std::string_view text) {
  if (!is_library_path(text)) return;
  auto split = split_path(text);
  check(split.plain && split.parts.size() >= 2 && split.parts.front() == "library");
  check(text.find('\0') == std::string_view::npos);
  check(text[0] != '/' && text[0] != '\\' && !(text.size() > 1 && text[1] == ':'));
  for (auto part : split.parts) check(part != ".." && part != "." && !part.empty());
}

void start_args(std::string_view text) {
  auto json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (json.is_discarded()) return;
  if (auto args = read_start_args(json)) {
    library_path(args->output_path);
    if (args->region && region_inside_screen(*args->region)) {
      auto& r = *args->region;
      check(r.x >= 0 && r.width > 0 && r.x + r.width <= 1.000001 && r.y >= 0 && r.height > 0 && r.y + r.height <= 1.000001);
    }
  } else {
    check(!args.message().empty());
  }
  (void)read_rect(json);
  (void)read_camera_args(json);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) start_args(text);
  else library_path(text);
  return 0;
}
