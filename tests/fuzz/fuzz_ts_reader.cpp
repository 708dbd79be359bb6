// Any bytes as an encoder's output: the caption reader must pass them on (rewritten
// where they form pictures) without crashing, reading out of bounds or holding more
// than its bound. The first bytes choose the read size and the caption schedule.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "byte_source.h"
#include "live_captions/injector.h"

using namespace quorvel::live_captions;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorvel::fuzz::ByteSource in(data, size);
  const std::size_t read_size = 1 + in.below_or(4095);
  const std::uint64_t fps = in.byte();
  CaptionSchedule schedule;
  for (int i = in.byte() % 8; i > 0; --i) schedule[in.below_or(200)] = {in.byte(), in.byte()};
  auto stream = in.rest();

  CaptionInjector injector(schedule, fps);
  CaptionInjector off;
  std::vector<std::uint8_t> out, plain;
  for (std::size_t at = 0; at < stream.size(); at += read_size) {
    auto read = stream.subspan(at, std::min(read_size, stream.size() - at));
    injector.feed(read, out);
    off.feed(read, plain);
  }
  injector.finish(out);
  off.finish(plain);
  // Off, the stream is untouched; on, it is untouched until a video stream is known.
  auto same = [&](const std::vector<std::uint8_t>& v) {
    return v.size() == stream.size() && std::equal(v.begin(), v.end(), stream.begin());
  };
  if (!same(plain)) std::abort();
  if (!injector.video_pid() && !same(out)) std::abort();
  return 0;
}
