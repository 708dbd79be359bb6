/*
 * Holds at most one speech session in slot_, a variant that is idle (monostate), Starting (cancel
 * token and sink) or Running (session and sink). start() first stops whatever is there, then
 * publishes Starting and runs the engine start outside the lock. Afterwards it checks under the
 * lock whether its own token is still in the slot and not raised. If a stop() or a newer start()
 * intervened, the session it just made is stopped and the call reports success. TranscriptionSlot
 * keeps one cancel flag for the newest transcription and raises the previous one when another
 * begins.
 */
#include "speech/session_control.h"

#include <exception>
#include <new>
#include <thread>

namespace speech {

void SessionControl::stop_running(SessionPtr session) {
  // The engine's stop joins its own threads; it runs on a plain thread of its own.
  std::thread stopper([s = std::move(session)]() mutable {
    s->stop();
    s.reset();
  });
  // Joining makes the stop synchronous: when this returns, the session has stopped and been
  // released.
  stopper.join();
}

void SessionControl::stop() {
  Slot taken;
  {
    std::lock_guard lock(mutex_);
    // The slot is emptied under the lock, but stopping and sink callbacks happen after the lock is
    // released.
    taken = std::exchange(slot_, std::monostate{});
  }
  if (auto* starting = std::get_if<Starting>(&taken)) {
    // Raising the token makes the in-flight start() see itself as stale, so it stops its own
    // session.
    starting->token->store(true);
    starting->sink->state("idle");
  } else if (auto* running = std::get_if<Running>(&taken)) {
    SinkPtr sink = running->sink;
    stop_running(std::move(running->session));
    sink->state("idle");
  }
}

Status SessionControl::start(std::optional<std::string> language, std::optional<std::string> engine,
                             std::optional<std::string> device, SinkPtr sink) {
  const std::string lang = language.value_or("en-US");
  stop();
  sink->state("starting");
  auto token = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(mutex_);
    slot_ = Starting{token, sink};
  }
  // The slot is cleared only if it still holds this call's Starting entry, so a newer start() is
  // left alone.
  auto fail_start = [&](const webhost::Error& error) -> Status {
    {
      std::lock_guard lock(mutex_);
      if (auto* s = std::get_if<Starting>(&slot_); s && s->token.get() == token.get()) slot_ = std::monostate{};
    }
    sink->state("idle");
    return error;
  };

  // An engine that throws (out of memory loading a model) fails this start like any other
  // engine failure, so the slot never stays "starting".
  Result<SessionPtr> started = unsupported_error();
  // Results default to unsupported_error(), which covers an engine with no starter function.
  try {
    const Engine chosen = starters_.choose(engine);
    auto models = models_dir_();
    if (!models) return fail_start(models.error());
    EngineStart args{lang, *models, device, token, sink};
    if (chosen == Engine::Whisper && starters_.whisper) started = starters_.whisper(args);
    else if (chosen == Engine::Windows && starters_.windows) started = starters_.windows(args);
  } catch (const std::bad_alloc&) {
    started = speech_error(kStartOutOfMemoryMessage);
  } catch (const std::exception& e) {
    started = speech_error(std::string(kStartFailedMessage) + " (" + e.what() + ").");
  } catch (...) {
    started = speech_error(std::string(kStartFailedMessage) + ".");
  }

  std::unique_lock lock(mutex_);
  auto* s = std::get_if<Starting>(&slot_);
  // The start counts only if its own token is still in the slot and nobody has raised it.
  const bool current = s && s->token.get() == token.get() && !token->load();
  if (current && started) {
    sink->state("listening");
    slot_ = Running{std::move(*started), sink};
    return {};
  }
  if (current) {
    slot_ = std::monostate{};
    // The lock is released before the sink is notified, as it is on every other path.
    lock.unlock();
    sink->state("idle");
    return started.error();
  }
  // This start was superseded by a stop or a newer start; it returns no error, and any session it
  // made is stopped.
  lock.unlock();
  if (started) stop_running(std::move(*started));
  sink->state("idle");
  return {};
}

SessionControl::SlotState SessionControl::slot_state() const {
  std::lock_guard lock(mutex_);
  if (std::holds_alternative<Starting>(slot_)) return SlotState::Starting;
  if (std::holds_alternative<Running>(slot_)) return SlotState::Running;
  return SlotState::Idle;
}

CancelFlag TranscriptionSlot::begin() {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mutex_);
  // Raises the previous transcription's flag so it aborts in favour of this one.
  if (current_) current_->exchange(true);
  current_ = flag;
  return flag;
}

void TranscriptionSlot::end(const CancelFlag& flag) {
  std::lock_guard lock(mutex_);
  // Compares pointers so that a late end() from an older transcription cannot clear a newer one's
  // flag.
  if (current_.get() == flag.get()) current_.reset();
}

void TranscriptionSlot::cancel() {
  std::lock_guard lock(mutex_);
  if (current_) current_->exchange(true);
  current_.reset();
}

}  // namespace speech
