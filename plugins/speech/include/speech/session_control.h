// The one live recognition session of the process: starting it, stopping it, and the race
// between the two; and the cancel slot of file transcriptions.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "speech/engines.h"
#include "speech/events.h"
#include "speech/model_store.h"
#include "speech/session.h"

namespace speech {

struct EngineStart {
  std::string language;
  std::filesystem::path models_dir;
  std::optional<std::string> device;
  StartToken token;
  SinkPtr sink;
};

struct EngineStarters {
  std::function<Result<SessionPtr>(const EngineStart&)> whisper;
  std::function<Result<SessionPtr>(const EngineStart&)> windows;
  std::function<Engine(const std::optional<std::string>& requested)> choose = [](const auto& r) { return choose_engine(r); };
};

class SessionControl {
 public:
  SessionControl(EngineStarters starters, std::function<Result<std::filesystem::path>()> models_dir)
      : starters_(std::move(starters)), models_dir_(std::move(models_dir)) {}

  // Both block their thread (the host's blocking pool) until they are done. An error is
  // the start's answer; success answers null.
  Status start(std::optional<std::string> language, std::optional<std::string> engine,
               std::optional<std::string> device, SinkPtr sink);
  void stop();

  enum class SlotState { Idle, Starting, Running };
  SlotState slot_state() const;

 private:
  struct Starting {
    StartToken token;
    SinkPtr sink;
  };
  struct Running {
    SessionPtr session;
    SinkPtr sink;
  };
  using Slot = std::variant<std::monostate, Starting, Running>;

  static void stop_running(SessionPtr session);

  EngineStarters starters_;
  std::function<Result<std::filesystem::path>()> models_dir_;
  mutable std::mutex mutex_;
  Slot slot_;
};

// At most one file transcription is wanted at a time: a newer one cancels the older.
class TranscriptionSlot {
 public:
  CancelFlag begin();                  // stores a new flag, setting the one it replaces
  void end(const CancelFlag& flag);    // empties the slot if it still holds this flag
  void cancel();                       // sets and removes whatever the slot holds

 private:
  std::mutex mutex_;
  CancelFlag current_;
};

}  // namespace speech
