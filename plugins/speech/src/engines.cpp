/*
 * Maps speech engines to their ids and display records, and picks the engine for a session. The
 * engine list depends on the build target and on whether the CPU check passes. choose_engine first
 * honours an environment override, then a requested id that appears in that list, and otherwise
 * takes the list's first entry.
 */
#include "speech/engines.h"

#include <cstdlib>
#include <cstring>

#include "speech/model_store.h"

namespace speech {

const char* engine_id(Engine e) {
  switch (e) {
    case Engine::Windows: return "windows";
    case Engine::Whisper: return "whisper";
    case Engine::None: break;
  }
  return "none";
}

EngineInfo engine_info(Engine e) {
  switch (e) {
    case Engine::Windows: return {"windows", "Windows speech (online)", true};
    case Engine::Whisper: return {"whisper", "Whisper (on this device)", false};
    case Engine::None: break;
  }
  return {"none", "None", false};
}

Target build_target() {
#ifdef QUORVEL_SPEECH_TARGET_WINDOWS
  return Target::Windows;
#else
  return Target::Linux;
#endif
}

// On Windows a passing CPU check puts Whisper first, which makes it the default. A failing check
// still lists Whisper, after Windows.
std::vector<Engine> available_engines(bool cpu_ok, Target target) {
  if (target == Target::Linux) return {Engine::Whisper};
  if (cpu_ok) return {Engine::Whisper, Engine::Windows};
  return {Engine::Windows, Engine::Whisper};
}

std::vector<Engine> available_engines() { return available_engines(check_cpu_features().ok(), build_target()); }

Engine choose_engine(const std::optional<std::string>& requested, bool cpu_ok, Target target) {
  // Only the exact value "whisper" forces an engine, and it wins over both the request and the CPU
  // check. Any other value of the variable is ignored.
  if (const char* forced = std::getenv("TP_SPEECH_BACKEND"); forced && std::strcmp(forced, "whisper") == 0)
    return Engine::Whisper;
  const auto engines = available_engines(cpu_ok, target);
  if (requested)
    for (Engine e : engines)
      if (*requested == engine_id(e)) return e;
  // An unknown or absent request falls back to the first listed engine. For example, requesting
  // "windows" on Linux yields Whisper.
  return engines.empty() ? Engine::None : engines.front();
}

Engine choose_engine(const std::optional<std::string>& requested) {
  return choose_engine(requested, check_cpu_features().ok(), build_target());
}

}  // namespace speech
