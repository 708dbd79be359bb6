/*
 * Parses RIFF/WAVE files into a stream configuration and raw sample bytes. It also provides
 * simulated audio devices that replay a WavData from a thread. FakeAudioLayer builds FakeDevice
 * objects that all share two counters: opened_ counts successful opens and open_ counts live
 * streams. Each FakeStream sends the audio in blocks of block_frames frames, optionally followed
 * by endless silence. It paces blocks to real time divided by speed and reports any configured
 * stream errors once.
 */
#include "speech/wav_audio.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace speech {
namespace {

std::uint32_t u32le(std::span<const std::uint8_t> b, std::size_t at) {
  // The top byte is widened before the 24-bit shift so the result cannot overflow a signed int.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}
std::uint16_t u16le(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

}  // namespace

Result<WavData> parse_wav(std::span<const std::uint8_t> file) {
  // The 12-byte RIFF header must carry both the "RIFF" and "WAVE" tags.
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
    return webhost::fail("Not a WAV file.");
  WavData out;
  bool have_format = false;
  std::size_t at = 12;
  // Walks chunk by chunk. A chunk's length is clamped to the bytes left, so a truncated data chunk
  // yields whatever is present.
  while (at + 8 <= file.size()) {
    const std::uint32_t size = u32le(file, at + 4);
    const std::size_t body = at + 8;
    const std::size_t len = std::min<std::size_t>(size, file.size() - body);
    if (std::memcmp(file.data() + at, "fmt ", 4) == 0 && len >= 16) {
      std::uint16_t tag = u16le(file, body);
      const std::uint16_t channels = u16le(file, body + 2);
      const std::uint32_t rate = u32le(file, body + 4);
      const std::uint16_t bits = u16le(file, body + 14);
      // For WAVE_FORMAT_EXTENSIBLE, the first two bytes of the sub-format GUID hold the real
      // format tag.
      if (tag == 0xFFFE && len >= 26) tag = u16le(file, body + 24);  // extensible: the sub-format's tag
      out.config.channels = channels;
      out.config.rate = rate;
      // Tag 1 is integer PCM and tag 3 is IEEE float; only 16- and 32-bit PCM and 32-bit float are
      // accepted.
      if (tag == 1 && bits == 16) out.config.format = SampleFormat::I16;
      else if (tag == 1 && bits == 32) out.config.format = SampleFormat::I32;
      else if (tag == 3 && bits == 32) out.config.format = SampleFormat::F32;
      else return webhost::fail("Unsupported WAV sample format.");
      have_format = true;
    } else if (std::memcmp(file.data() + at, "data", 4) == 0) {
      // The first data chunk ends parsing; a later "fmt " chunk is never read.
      if (!have_format) return webhost::fail("WAV data before its format.");
      out.bytes.assign(file.begin() + static_cast<std::ptrdiff_t>(body), file.begin() + static_cast<std::ptrdiff_t>(body + len));
      return out;
    }
    // Chunks are padded to even length. A size that runs past the end pushes at beyond the file
    // and ends the loop.
    at = body + size + (size & 1);
  }
  return webhost::fail("WAV file without data.");
}

Result<WavData> read_wav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return webhost::fail("Can't open " + path + ".");
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parse_wav(bytes);
}

namespace {

std::size_t frame_bytes(const StreamConfig& c) {
  // The sample width is 2 bytes for 16-bit formats and 4 otherwise; stereo I16 gives 4-byte
  // frames.
  const std::size_t width = (c.format == SampleFormat::I16 || c.format == SampleFormat::U16) ? 2 : 4;
  return width * c.channels;
}

class FakeStream : public InputStream {
 public:
  FakeStream(FakeDeviceSpec spec, DataCallback data, ErrorCallback error, std::shared_ptr<std::atomic<int>> open)
      : spec_(std::move(spec)), data_(std::move(data)), error_(std::move(error)), open_(std::move(open)) {
    // open_ counts live streams; the destructor decrements it.
    ++*open_;
  }
  ~FakeStream() override {
    // Setting stop_ before the join ends the run loop at its next check; the loop wakes at least
    // every 5 ms.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    --*open_;
  }
  Result<bool> start() override {
    // A configured start error fails without starting the thread.
    if (spec_.start_error) return webhost::fail(describe(*spec_.start_error));
    thread_ = std::thread([this] { run(); });
    return true;
  }

 private:
  void run() {
    const std::size_t fb = frame_bytes(spec_.audio.config);
    const std::size_t block = spec_.block_frames * fb;
    const auto& bytes = spec_.audio.bytes;
    const auto block_time = std::chrono::duration<double>(double(spec_.block_frames) / spec_.audio.config.rate);
    std::vector<std::uint8_t> silence(block, 0);
    if (spec_.audio.config.format == SampleFormat::U16)
      for (std::size_t i = 1; i < silence.size(); i += 2) silence[i] = 0x80;
    auto next = std::chrono::steady_clock::now();
    std::size_t at = 0;
    bool reported = false;
    while (!stop_) {
      if (at < bytes.size()) {
        // The final block may be shorter than block bytes.
        const std::size_t n = std::min(block, bytes.size() - at);
        data_(std::span<const std::uint8_t>(bytes.data() + at, n));
        at += n;
      } else if (spec_.silence_after) {
        data_(silence);
      } else {
        // With the audio used up and no trailing silence, the thread idles and polls stop_.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      // Configured stream errors are delivered once, after the first block.
      if (!reported) {
        reported = true;
        for (const auto& e : spec_.stream_errors) error_(e);
      }
      if (spec_.speed > 0) {
        // Deadlines accumulate from the start, so sleep overshoot does not add up. For example,
        // 1600 frames at 16000 Hz is 0.1 s per block, or 50 ms at speed 2.
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(block_time / spec_.speed);
        std::this_thread::sleep_until(next);
      } else {
        // A speed of 0 or less sends blocks as fast as the thread runs.
        std::this_thread::yield();
      }
    }
  }

  FakeDeviceSpec spec_;
  DataCallback data_;
  ErrorCallback error_;
  std::shared_ptr<std::atomic<int>> open_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class FakeDevice : public AudioDevice {
 public:
  FakeDevice(const FakeDeviceSpec& spec, std::shared_ptr<std::atomic<int>> opened, std::shared_ptr<std::atomic<int>> open)
      : spec_(spec), opened_(std::move(opened)), open_(std::move(open)) {}
  std::optional<std::string> id() const override { return spec_.id; }
  std::optional<std::string> name() const override { return spec_.name; }
  std::optional<AudioError> default_config(StreamConfig& out) const override {
    if (spec_.config_error) return spec_.config_error;
    out = spec_.audio.config;
    return std::nullopt;
  }
  std::optional<AudioError> open(const StreamConfig&, DataCallback data, ErrorCallback error,
                                 std::unique_ptr<InputStream>& out) override {
    if (spec_.open_error) return spec_.open_error;
    // opened_ counts only successful opens; an open_error returns before it is incremented.
    ++*opened_;
    out = std::make_unique<FakeStream>(spec_, std::move(data), std::move(error), open_);
    return std::nullopt;
  }

 private:
  FakeDeviceSpec spec_;
  std::shared_ptr<std::atomic<int>> opened_, open_;
};

}  // namespace

std::optional<std::vector<DevicePtr>> FakeAudioLayer::devices() {
  if (enumeration_fails) return std::nullopt;
  std::vector<DevicePtr> out;
  // Each call makes new device objects that share the layer's counters.
  for (const auto& s : specs) out.push_back(std::make_shared<FakeDevice>(s, opened_, open_));
  return out;
}

DevicePtr FakeAudioLayer::default_device() {
  // An out-of-range default_index means there is no default device.
  if (default_index < 0 || default_index >= static_cast<int>(specs.size())) return nullptr;
  return std::make_shared<FakeDevice>(specs[static_cast<std::size_t>(default_index)], opened_, open_);
}

}  // namespace speech
