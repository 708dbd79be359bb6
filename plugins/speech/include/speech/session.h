// A running recognition session of any engine.
#pragma once

#include <atomic>
#include <memory>

namespace speech {

class SpeechSession {
 public:
  virtual ~SpeechSession() = default;
  // Returns once the engine has stopped (its threads joined).
  virtual void stop() = 0;
};
using SessionPtr = std::unique_ptr<SpeechSession>;

// The cancel flag of one start: a stop sets it.
using StartToken = std::shared_ptr<std::atomic<bool>>;

}  // namespace speech
