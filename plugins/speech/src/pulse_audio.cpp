// The PulseAudio capture layer: sources that are not monitors of a sink are the
// microphones; their id is the source name and their friendly name its description. The
// server converts to 32-bit floats at the source's own rate and channel count, as a shared
// mode mix format would.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <thread>

#include "speech/capture.h"

namespace speech {
namespace {

using Clock = std::chrono::steady_clock;
// Bounds each wait on the server: connecting, each operation, and a stream becoming ready.
constexpr auto kTimeout = std::chrono::seconds(5);

// Maps the common PulseAudio error codes to audio error kinds. Any other code becomes BackendError
// carrying the library's own text.
AudioError pulse_error(int code) {
  switch (code) {
    case PA_ERR_ACCESS: return {AudioErrorKind::PermissionDenied, {}};
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_CONNECTIONTERMINATED: return {AudioErrorKind::HostUnavailable, {}};
    case PA_ERR_NOENTITY:
    case PA_ERR_KILLED: return {AudioErrorKind::DeviceNotAvailable, {}};
    case PA_ERR_INVALID: return {AudioErrorKind::InvalidArgument, {}};
    case PA_ERR_NOTSUPPORTED:
    case PA_ERR_NOTIMPLEMENTED: return {AudioErrorKind::OperationNotSupported, {}};
    case PA_ERR_BUSY: return {AudioErrorKind::DeviceBusy, {}};
    default: return {AudioErrorKind::BackendError, pa_strerror(code)};
  }
}

// A copy of one source's fields, made inside the info callback because PulseAudio's info struct is
// only valid there.
struct SourceInfo {
  std::string name;
  std::string description;
  pa_sample_spec spec{};
  bool monitor = false;
};

// A connection to the sound server with its own event thread.
class Connection {
 public:
  // Builds the loop through the private constructor, connects without autospawning a server, and
  // polls the context state until it is ready, fails, or 5 s pass. Each failure returns null with
  // error set; the destructor then tears down whatever part was built.
  static std::shared_ptr<Connection> open(AudioError& error) {
    auto c = std::shared_ptr<Connection>(new Connection());
    if (!c->loop_) {
      error = {AudioErrorKind::ResourceLimit, {}};
      return nullptr;
    }
    // Calls on objects driven by a threaded mainloop must be made with its lock held.
    Lock lock(*c);
    c->ctx_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), "Quorvel speech");
    if (!c->ctx_ || pa_context_connect(c->ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      error = {AudioErrorKind::HostUnavailable, {}};
      return nullptr;
    }
    auto deadline = Clock::now() + kTimeout;
    for (;;) {
      auto s = pa_context_get_state(c->ctx_);
      if (s == PA_CONTEXT_READY) return c;
      if (!PA_CONTEXT_IS_GOOD(s) || Clock::now() > deadline) {
        error = {AudioErrorKind::HostUnavailable, {}};
        return nullptr;
      }
      // Releasing the lock here is what lets the event thread advance the connection.
      c->wait_a_moment();
    }
  }

  ~Connection() {
    if (!loop_) return;
    // The event thread is stopped before disconnecting, so no callback runs during teardown.
    pa_threaded_mainloop_stop(loop_);
    if (ctx_) {
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    pa_threaded_mainloop_free(loop_);
  }

  // A scoped guard for the mainloop lock. Connection's own queries and the stream code take it
  // before touching PulseAudio objects.
  struct Lock {
    explicit Lock(Connection& c) : c_(c) { pa_threaded_mainloop_lock(c_.loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(c_.loop_); }
    Connection& c_;
  };

  pa_context* context() { return ctx_; }
  pa_threaded_mainloop* loop() { return loop_; }

  // Called with the lock held: lets the event thread run for a moment.
  void wait_a_moment() {
    pa_threaded_mainloop_unlock(loop_);
    // Polls with a fixed 5 ms sleep rather than waiting on a signal from the event thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pa_threaded_mainloop_lock(loop_);
  }

  // Runs an operation to its end, or gives up at the deadline. Lock held.
  bool finish(pa_operation* op) {
    // A null operation means the request could not be issued at all.
    if (!op) return false;
    auto deadline = Clock::now() + kTimeout;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && Clock::now() < deadline) wait_a_moment();
    bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    // Cancelling on timeout keeps the callback from running later and writing into a local that no
    // longer exists.
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    return done;
  }

  std::optional<std::vector<SourceInfo>> sources() {
    Lock lock(*this);
    std::vector<SourceInfo> list;
    // Runs once per source and once more with eol set. Each entry is copied before the callback
    // returns.
    auto cb = [](pa_context*, const pa_source_info* i, int eol, void* user) {
      if (eol || !i) return;
      auto* out = static_cast<std::vector<SourceInfo>*>(user);
      // A source with a valid monitor_of_sink index is a sink's monitor rather than a microphone.
      out->push_back({i->name ? i->name : "", i->description ? i->description : "", i->sample_spec,
                      i->monitor_of_sink != PA_INVALID_INDEX});
    };
    // A timeout or failure gives nullopt, never a partial list.
    if (!finish(pa_context_get_source_info_list(ctx_, cb, &list))) return std::nullopt;
    return list;
  }

  std::optional<std::string> default_source() {
    Lock lock(*this);
    std::optional<std::string> name;
    auto cb = [](pa_context*, const pa_server_info* i, void* user) {
      // The result stays empty when the server names no default source.
      if (i && i->default_source_name) *static_cast<std::optional<std::string>*>(user) = i->default_source_name;
    };
    if (!finish(pa_context_get_server_info(ctx_, cb, &name))) return std::nullopt;
    return name;
  }

 private:
  Connection() : loop_(pa_threaded_mainloop_new()) {
    // A loop that fails to start is freed and left null, which open reports as ResourceLimit.
    if (loop_ && pa_threaded_mainloop_start(loop_) < 0) {
      pa_threaded_mainloop_free(loop_);
      loop_ = nullptr;
    }
  }
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
};

class PulseStream : public InputStream {
 public:
  PulseStream(std::shared_ptr<Connection> conn, pa_stream* stream, std::string source, DataCallback data,
              ErrorCallback error)
      : conn_(std::move(conn)), stream_(stream), source_(std::move(source)), data_(std::move(data)), error_(std::move(error)) {
    // this is registered as user data, so the object must stay at its address; it is held through
    // a unique_ptr.
    pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
    pa_stream_set_overflow_callback(stream_, &PulseStream::on_overflow, this);
    pa_stream_set_moved_callback(stream_, &PulseStream::on_moved, this);
  }

  ~PulseStream() override {
    // Every callback is cleared under the lock before disconnecting, so the event thread can't
    // call into a destroyed object.
    Connection::Lock lock(*conn_);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
    pa_stream_set_moved_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    // Disconnect applies only to a stream that is connecting or connected; one that failed, or was
    // never started, is only unreferenced.
    if (pa_stream_get_state(stream_) == PA_STREAM_READY || pa_stream_get_state(stream_) == PA_STREAM_CREATING)
      pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  Result<bool> start() override {
    Connection::Lock lock(*conn_);
    const pa_sample_spec* spec = pa_stream_get_sample_spec(stream_);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    // The fragment size is 20 ms of audio in the stream's spec; for example, 48000 Hz stereo float
    // gives 48000 × 0.02 × 2 × 4 = 7680 bytes. The -1 fields let the server choose.
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(20000, spec));
    if (pa_stream_connect_record(stream_, source_.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0)
      return webhost::fail(describe(pulse_error(pa_context_errno(conn_->context()))));
    auto deadline = Clock::now() + kTimeout;
    for (;;) {
      auto s = pa_stream_get_state(stream_);
      if (s == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(s)) return webhost::fail(describe(pulse_error(pa_context_errno(conn_->context()))));
      if (Clock::now() > deadline) return webhost::fail(describe({AudioErrorKind::DeviceNotAvailable, {}}));
      conn_->wait_a_moment();
    }
    // The state callback is set only after READY, so transitions during connecting raise no
    // errors. A later FAILED or TERMINATED does.
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
    return true;
  }

 private:
  static void on_read(pa_stream* s, size_t, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    const void* data = nullptr;
    size_t n = 0;
    // Drains everything readable in one call. A hole (null data with nonzero size) is dropped
    // without calling data_, and a zero size means nothing more to read.
    while (pa_stream_readable_size(s) > 0) {
      if (pa_stream_peek(s, &data, &n) < 0) return;
      if (n == 0) return;
      // data_ gets raw bytes in the stream's format and runs on the event thread with the lock
      // held.
      if (data) self->data_(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), n));
      pa_stream_drop(s);
    }
  }
  // Overflow and move only report an error; the stream itself keeps running.
  static void on_overflow(pa_stream*, void* user) { static_cast<PulseStream*>(user)->error_({AudioErrorKind::Xrun, {}}); }
  static void on_moved(pa_stream*, void* user) { static_cast<PulseStream*>(user)->error_({AudioErrorKind::RouteChanged, {}}); }
  static void on_state(pa_stream* s, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    auto st = pa_stream_get_state(s);
    if (st == PA_STREAM_FAILED) self->error_({AudioErrorKind::DeviceNotAvailable, {}});
    else if (st == PA_STREAM_TERMINATED) self->error_({AudioErrorKind::StreamInvalidated, {}});
  }

  std::shared_ptr<Connection> conn_;
  pa_stream* stream_;
  std::string source_;
  DataCallback data_;
  ErrorCallback error_;
};

class PulseDevice : public AudioDevice {
 public:
  PulseDevice(std::shared_ptr<Connection> conn, SourceInfo info) : conn_(std::move(conn)), info_(std::move(info)) {}
  std::optional<std::string> id() const override {
    // An empty name or description is reported as absent rather than as "".
    if (info_.name.empty()) return std::nullopt;
    return info_.name;
  }
  std::optional<std::string> name() const override {
    if (info_.description.empty()) return std::nullopt;
    return info_.description;
  }
  // Reports the source's own rate and channel count but always F32, the only format open accepts.
  std::optional<AudioError> default_config(StreamConfig& out) const override {
    if (!pa_sample_spec_valid(&info_.spec)) return AudioError{AudioErrorKind::ConfigNotSupported, {}};
    out.channels = info_.spec.channels;
    out.rate = info_.spec.rate;
    out.format = SampleFormat::F32;
    return std::nullopt;
  }
  std::optional<AudioError> open(const StreamConfig& config, DataCallback data, ErrorCallback error,
                                 std::unique_ptr<InputStream>& out) override {
    if (config.format != SampleFormat::F32) return AudioError{AudioErrorKind::ConfigNotSupported, {}};
    // The stream is built as little-endian float, with the channel count narrowed to 8 bits;
    // pa_sample_spec_valid rejects rates or channel counts PulseAudio can't use.
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, config.rate, static_cast<std::uint8_t>(config.channels)};
    if (!pa_sample_spec_valid(&spec)) return AudioError{AudioErrorKind::ConfigNotSupported, {}};
    pa_stream* s = nullptr;
    {
      Connection::Lock lock(*conn_);
      // A null channel map lets PulseAudio use its default for the channel count.
      s = pa_stream_new(conn_->context(), "Speech recognition", &spec, nullptr);
      if (!s) return pulse_error(pa_context_errno(conn_->context()));
    }
    // The stream does not record until start connects it to this source.
    out = std::make_unique<PulseStream>(conn_, s, info_.name, std::move(data), std::move(error));
    return std::nullopt;
  }

 private:
  std::shared_ptr<Connection> conn_;
  SourceInfo info_;
};

class PulseLayer : public AudioLayer {
 public:
  // Each call opens a fresh connection. Devices share it through shared_ptr, so it lives as long
  // as any device or stream made from it.
  std::optional<std::vector<DevicePtr>> devices() override {
    AudioError err;
    auto conn = Connection::open(err);
    // An unreachable server gives nullopt rather than an empty list, and the error detail is
    // dropped.
    if (!conn) return std::nullopt;
    auto sources = conn->sources();
    if (!sources) return std::nullopt;
    std::vector<DevicePtr> out;
    for (auto& s : *sources)
      if (!s.monitor) out.push_back(std::make_shared<PulseDevice>(conn, std::move(s)));
    return out;
  }

  DevicePtr default_device() override {
    AudioError err;
    auto conn = Connection::open(err);
    if (!conn) return nullptr;
    auto name = conn->default_source();
    auto sources = conn->sources();
    if (!name || !sources) return nullptr;
    for (auto& s : *sources)
      // A sink's monitor hears the computer's own output, not a speaker.
      if (s.name == *name && !s.monitor) return std::make_shared<PulseDevice>(conn, std::move(s));
    // No match, for example when the default source is a monitor, gives null.
    return nullptr;
  }
};

}  // namespace

// The layer keeps no state; each query opens its own connection.
AudioLayerPtr pulse_audio_layer() { return std::make_shared<PulseLayer>(); }

}  // namespace speech
