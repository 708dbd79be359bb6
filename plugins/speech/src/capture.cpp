/*
 * Picks and describes input devices and turns a microphone's raw interleaved samples into mono
 * float samples appended to a shared buffer. `capture_thread` runs on its own thread: it chooses a
 * device (environment variable first, then the requested one, then the default), checks the
 * device's default config, then opens and starts the stream. It then answers the promise with an
 * error text or nullopt and idles until the stop flag is set. Each delivered block passes through
 * `CaptureState::on_block`, which decodes it by format, averages the channels, resamples and
 * appends the result under the buffer's mutex. Stream errors reach the sink, except route changes,
 * real-time refusals and xruns.
 */
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "speech/capture.h"

namespace speech {

// These names appear in the "Unsupported microphone format" reply of `capture_thread`.
const char* sample_format_name(SampleFormat f) {
  switch (f) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I24: return "I24";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U24: return "U24";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
    case SampleFormat::DsdU8: return "DsdU8";
    case SampleFormat::DsdU16: return "DsdU16";
    case SampleFormat::DsdU32: return "DsdU32";
  }
  return "Unknown";
}

// These are exactly the four formats that `convert` decodes; `sample_bytes` gives 2 bytes for the
// two 16-bit ones and 4 for the others.
bool sample_format_accepted(SampleFormat f) {
  return f == SampleFormat::F32 || f == SampleFormat::I32 || f == SampleFormat::I16 || f == SampleFormat::U16;
}

// A non-empty `detail` wins over the kind's stock text; `Other` falls through to the generic
// sentence.
std::string describe(const AudioError& e) {
  if (!e.detail.empty()) return e.detail;
  switch (e.kind) {
    case AudioErrorKind::DeviceBusy:
      return "The requested device is temporarily busy. Another application or stream may be using it.";
    case AudioErrorKind::RouteChanged:
      return "The audio route changed. The stream was automatically rerouted to a different device.";
    case AudioErrorKind::DeviceNotAvailable:
      return "The requested audio device is not available. It may have been disconnected.";
    case AudioErrorKind::HostUnavailable:
      return "The requested audio host is not available. The subsystem or daemon may not be installed or running.";
    case AudioErrorKind::InvalidArgument: return "Invalid input or argument.";
    case AudioErrorKind::PermissionDenied: return "Permission denied. Grant the required access and retry.";
    case AudioErrorKind::RealtimeDenied:
      return "Real-time scheduling was refused for the audio thread. Audio may be subject to increased latency or glitches under load.";
    case AudioErrorKind::ResourceLimit: return "An OS resource limit was reached. Freeing resources and retrying may succeed.";
    case AudioErrorKind::StreamInvalidated: return "The stream configuration is no longer valid and must be rebuilt.";
    case AudioErrorKind::ConfigNotSupported: return "The requested stream configuration is not supported by the device.";
    case AudioErrorKind::OperationNotSupported: return "The requested operation is not supported.";
    case AudioErrorKind::Xrun: return "A buffer underrun or overrun occurred.";
    case AudioErrorKind::BackendError: return "The audio backend returned an unclassified error.";
    case AudioErrorKind::Other: break;
  }
  return "An error occurred.";
}

// Devices are checked in enumeration order, and the first whose id or name equals `text` exactly
// wins. A failed enumeration gives null, the same as no match.
DevicePtr find_input_device(AudioLayer& layer, const std::string& text) {
  auto devices = layer.devices();
  if (!devices) return nullptr;
  for (const auto& d : *devices) {
    if (auto id = d->id(); id && *id == text) return d;
    if (auto name = d->name(); name && *name == text) return d;
  }
  return nullptr;
}

Result<DevicePtr> choose_microphone(AudioLayer& layer, const std::optional<std::string>& requested) {
  // When this variable is set it replaces `requested` entirely, and a miss is an error instead of
  // a fallback to the default device.
  if (const char* env = std::getenv("TP_SPEECH_INPUT_DEVICE")) {
    std::string wanted(env);
    if (auto d = find_input_device(layer, wanted)) return d;
    return speech_error("No input device named " + wanted + ".");
  }
  DevicePtr device;
  // A requested device that matches nothing falls back silently to the default device.
  if (requested) device = find_input_device(layer, *requested);
  if (!device) device = layer.default_device();
  if (!device) return speech_error("No microphone was found.");
  return device;
}

// Devices without an id are skipped, and a missing name is replaced by the id; the last two fields
// are left empty.
std::vector<InputDevice> list_input_devices(AudioLayer& layer) {
  std::vector<InputDevice> out;
  auto devices = layer.devices();
  if (!devices) return out;
  for (const auto& d : *devices) {
    auto id = d->id();
    if (!id) continue;
    auto name = d->name();
    out.push_back(InputDevice{*id, name.value_or(*id), std::nullopt, std::nullopt});
  }
  return out;
}

namespace {

// Reading through `memcpy` makes no assumption about the alignment of the byte buffer.
template <class T>
T load(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::size_t sample_bytes(SampleFormat f) {
  switch (f) {
    case SampleFormat::I16:
    case SampleFormat::U16: return 2;
    default: return 4;
  }
}

// Integers are scaled to about [-1, 1): an I16 value of -32768 times 2^-15 gives -1.0, and 16384
// gives 0.5. For U16, flipping the top bit recentres the value, so 0x8000 becomes 0 (0.0) and
// 0xFFFF becomes 32767 (about 0.99997).
float convert(SampleFormat f, const std::uint8_t* p) {
  switch (f) {
    case SampleFormat::F32: return load<float>(p);
    case SampleFormat::I32: return static_cast<float>(load<std::int32_t>(p)) * 0x1p-31f;
    case SampleFormat::I16: return static_cast<float>(load<std::int16_t>(p)) * 0x1p-15f;
    case SampleFormat::U16:
      return static_cast<float>(static_cast<std::int16_t>(load<std::uint16_t>(p) ^ 0x8000u)) * 0x1p-15f;
    default: return 0.0f;
  }
}

}  // namespace

CaptureState::CaptureState(std::uint16_t channels, std::uint32_t rate, SampleFormat format, CaptureBufferPtr buffer)
    : channels_(channels), format_(format), resampler_(rate), buffer_(std::move(buffer)) {}

// Bytes left over after the last whole sample are dropped. A short final frame still divides by
// the full channel count; for example, 2 channels holding 0.5 and 0.3 give 0.4. `mono_` and `out_`
// are cleared and reused on every block, and the buffer lock is held only for the append.
void CaptureState::on_block(std::span<const std::uint8_t> bytes) {
  const std::size_t width = sample_bytes(format_);
  const std::size_t samples = bytes.size() / width;
  const float c = static_cast<float>(channels_);
  mono_.clear();
  // The loop steps by `channels_`, so a zero count would never advance; `capture_thread` rejects
  // zero channels before any state is built.
  for (std::size_t i = 0; i < samples; i += channels_) {
    float sum = -0.0f;
    for (std::size_t ch = 0; ch < channels_ && i + ch < samples; ++ch) sum += convert(format_, bytes.data() + (i + ch) * width);
    mono_.push_back(sum / c);
  }
  out_.clear();
  resampler_.resample(mono_, out_);
  std::lock_guard lock(buffer_->mutex);
  buffer_->samples.insert(buffer_->samples.end(), out_.begin(), out_.end());
}

// Every path sets `reply` exactly once, either with an error text or with nullopt after the stream
// has started; the thread then lives until `stop` is set.
void capture_thread(std::promise<std::optional<std::string>> reply, AudioLayerPtr layer,
                    std::optional<std::string> requested, CaptureBufferPtr buffer, SinkPtr sink,
                    std::shared_ptr<std::atomic<bool>> stop) {
  auto device = choose_microphone(*layer, requested);
  if (!device) return reply.set_value(device.message());
  StreamConfig config;
  if (auto err = (*device)->default_config(config)) return reply.set_value(describe(*err));
  if (!sample_format_accepted(config.format))
    return reply.set_value(std::string("Unsupported microphone format ") + sample_format_name(config.format) + ".");
  if (config.channels == 0) return reply.set_value(describe(AudioError{AudioErrorKind::ConfigNotSupported, {}}));

  auto state = std::make_shared<CaptureState>(config.channels, config.rate, config.format, buffer);
  // Errors do not stop the stream; only the sink hears of them.
  auto on_error = [sink](const AudioError& e) {
    if (e.kind == AudioErrorKind::RouteChanged || e.kind == AudioErrorKind::RealtimeDenied || e.kind == AudioErrorKind::Xrun)
      return;
    sink->error("Microphone error: " + describe(e));
  };
  std::unique_ptr<InputStream> stream;
  // The callback owns `state` through its shared pointer, so the state lives as long as the stream
  // keeps the callback.
  if (auto err = (*device)->open(config, [state](std::span<const std::uint8_t> b) { state->on_block(b); }, on_error, stream))
    return reply.set_value(describe(*err));
  // The failed stream is destroyed before the reply is sent.
  if (auto started = stream->start(); !started) {
    stream.reset();
    return reply.set_value(started.message());
  }
  // Replying before the wait unblocks the starter as soon as capture is running. Because the flag
  // is polled every 50 ms, stopping can take up to that long plus the stream's teardown.
  reply.set_value(std::nullopt);
  while (!stop->load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stream.reset();
}

}  // namespace speech
