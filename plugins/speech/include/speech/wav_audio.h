// An audio layer that plays prepared sample data as if it came from microphones: the
// stand-in for the system's layer in tests and benchmarks. Also the WAV reader it uses.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "speech/capture.h"

namespace speech {

struct WavData {
  StreamConfig config;            // channels, rate and the sample format of `bytes`
  std::vector<std::uint8_t> bytes;  // interleaved samples
};

// PCM 16/32-bit integer and 32-bit float WAV files.
Result<WavData> parse_wav(std::span<const std::uint8_t> file);
Result<WavData> read_wav(const std::string& path);

struct FakeDeviceSpec {
  std::optional<std::string> id;
  std::optional<std::string> name;
  WavData audio;
  std::size_t block_frames = 480;
  double speed = 1.0;            // 1 = real time; 0 = as fast as the consumer goes
  bool silence_after = true;     // keep delivering zeros after the data, as a live microphone would
  std::optional<AudioError> config_error;  // default_config fails with it
  std::optional<AudioError> open_error;
  std::optional<AudioError> start_error;
  std::vector<AudioError> stream_errors;   // reported once, after the first block
};

class FakeAudioLayer : public AudioLayer {
 public:
  std::vector<FakeDeviceSpec> specs;
  int default_index = 0;  // -1: no default device
  bool enumeration_fails = false;

  std::optional<std::vector<DevicePtr>> devices() override;
  DevicePtr default_device() override;
  int streams_opened() const { return opened_->load(); }
  int streams_open() const { return open_->load(); }

 private:
  std::shared_ptr<std::atomic<int>> opened_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> open_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace speech
