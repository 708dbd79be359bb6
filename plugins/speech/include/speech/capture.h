// Microphone capture: the audio layer behind an interface, the choice of microphone, the
// conversion of every delivered block to mono 16 kHz, and the capture thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "speech/events.h"

namespace speech {

// Converts one channel at rate R to 16,000 samples per second: a windowed-sinc low-pass
// filter, then linear interpolation at steps of R / 16,000.
class Resampler {
 public:
  explicit Resampler(std::uint32_t rate);
  void resample(std::span<const float> input, std::vector<float>& output);
  const std::vector<float>& taps() const { return taps_; }
  double step() const { return step_; }

 private:
  std::vector<float> taps_;
  std::vector<float> history_;
  std::vector<float> filtered_;
  double step_;
  double position_ = 0.0;
  float last_ = 0.0f;
};

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64, DsdU8, DsdU16, DsdU32 };
const char* sample_format_name(SampleFormat f);
bool sample_format_accepted(SampleFormat f);

// Errors of the audio layer, by the kinds the program tells apart.
enum class AudioErrorKind {
  DeviceBusy, RouteChanged, DeviceNotAvailable, HostUnavailable, InvalidArgument, PermissionDenied,
  RealtimeDenied, ResourceLimit, StreamInvalidated, ConfigNotSupported, OperationNotSupported, Xrun,
  BackendError, Other
};
struct AudioError {
  AudioErrorKind kind = AudioErrorKind::Other;
  std::string detail;  // the layer's own text, when it has one
};
std::string describe(const AudioError& e);

struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  SampleFormat format = SampleFormat::F32;
};

// Interleaved samples of one block, in the stream's format.
using DataCallback = std::function<void(std::span<const std::uint8_t> bytes)>;
using ErrorCallback = std::function<void(const AudioError&)>;

// An open input stream; destroying it closes it, and no callback runs after that.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual Result<bool> start() = 0;  // error text: the layer's description
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  virtual std::optional<std::string> id() const = 0;    // none when it can't be read
  virtual std::optional<std::string> name() const = 0;  // friendly name
  virtual std::optional<AudioError> default_config(StreamConfig& out) const = 0;
  virtual std::optional<AudioError> open(const StreamConfig& config, DataCallback data, ErrorCallback error,
                                         std::unique_ptr<InputStream>& out) = 0;
};
using DevicePtr = std::shared_ptr<AudioDevice>;

// The system's audio capture layer.
class AudioLayer {
 public:
  virtual ~AudioLayer() = default;
  virtual std::optional<std::vector<DevicePtr>> devices() = 0;  // none when enumeration fails
  virtual DevicePtr default_device() = 0;
};
using AudioLayerPtr = std::shared_ptr<AudioLayer>;

// PulseAudio, the layer of this platform.
AudioLayerPtr pulse_audio_layer();

struct CaptureBuffer {
  std::mutex mutex;
  std::vector<float> samples;
  std::vector<float> take() {
    std::vector<float> out;
    std::lock_guard lock(mutex);
    out.swap(samples);
    return out;
  }
};
using CaptureBufferPtr = std::shared_ptr<CaptureBuffer>;

// Reads `TP_SPEECH_INPUT_DEVICE` on every call.
Result<DevicePtr> choose_microphone(AudioLayer& layer, const std::optional<std::string>& requested);
DevicePtr find_input_device(AudioLayer& layer, const std::string& text);
std::vector<InputDevice> list_input_devices(AudioLayer& layer);

// What the data callback of one stream owns: conversion to mono, resampling, append.
class CaptureState {
 public:
  CaptureState(std::uint16_t channels, std::uint32_t rate, SampleFormat format, CaptureBufferPtr buffer);
  void on_block(std::span<const std::uint8_t> bytes);

 private:
  std::uint16_t channels_;
  SampleFormat format_;
  std::vector<float> mono_;
  Resampler resampler_;
  std::vector<float> out_;
  CaptureBufferPtr buffer_;
};

// Body of the "speech-capture" thread: one reply (empty on success, else the error text),
// then the stream stays open until the stop flag is set.
void capture_thread(std::promise<std::optional<std::string>> reply, AudioLayerPtr layer,
                    std::optional<std::string> requested, CaptureBufferPtr buffer, SinkPtr sink,
                    std::shared_ptr<std::atomic<bool>> stop);

}  // namespace speech
