// Any bytes as a session's stream, arriving in chunks at arbitrary times: the pieces
// written must be exactly the stream, cut into whole files, and the final event must
// name the last one.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "byte_source.h"
#include "live_pieces/pieces.h"
#include "live_pieces/splitter.h"

using namespace quorvel::live_pieces;
namespace fs = std::filesystem;

namespace {

// One scratch folder per process, in memory when possible, removed at exit.
struct Scratch {
  fs::path path;
  Scratch() {
    fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    path = base / ("quorvel-fuzz-pieces-" + std::to_string(getpid()));
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const fs::path& folder() {
  static Scratch scratch;
  return scratch.path;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorvel::fuzz::ByteSource in(data, size);
  const std::size_t chunk = 1 + in.below_or(8191);
  const std::size_t step_ms = in.below_or(3000);
  auto stream = in.rest();

  std::error_code ec;
  fs::remove_all(folder(), ec);
  std::vector<PieceEvent> events;
  PieceSplitter splitter(folder(), [&](const PieceEvent& e) { events.push_back(e); });
  check(splitter.open().ok());
  PieceSplitter::Clock::time_point now{};
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    splitter.append(stream.subspan(at, std::min(chunk, stream.size() - at)), now);
    check(splitter.cut(now).ok());
    now += std::chrono::milliseconds(step_ms);
    check(splitter.cut(now).ok());
  }
  check(splitter.finish().ok());

  check(!events.empty() && events.back().last);
  check(events.back().seq == static_cast<std::int64_t>(events.size()) - 2);
  std::vector<std::uint8_t> joined;
  for (std::size_t seq = 0; seq + 1 < events.size(); ++seq) {
    check(events[seq].seq == static_cast<std::int64_t>(seq) && events[seq].bytes > 0);
    std::ifstream file(folder() / piece_file_name(seq), std::ios::binary);
    std::vector<std::uint8_t> piece{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    check(piece.size() == events[seq].bytes);
    joined.insert(joined.end(), piece.begin(), piece.end());
  }
  check(joined.size() == stream.size() && std::equal(joined.begin(), joined.end(), stream.begin()));
  return 0;
}
