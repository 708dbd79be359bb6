// The engine table, which engines are offered and in which order, and the choice of one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "speech/events.h"

namespace speech {

enum class Engine { Windows, Whisper, None };

// The platform the host is built for. Windows' online dictation exists only there; on Linux
// the list holds just the engines that run here.
enum class Target { Linux, Windows };
Target build_target();

const char* engine_id(Engine e);
EngineInfo engine_info(Engine e);

// Windows: whisper then Windows, Windows first when the processor can't run whisper.
// Linux: whisper alone (its availability tells when the processor can't run it).
std::vector<Engine> available_engines(bool cpu_ok, Target target);
std::vector<Engine> available_engines();

// `TP_SPEECH_BACKEND` = "whisper" forces whisper; else the requested id when offered,
// else the first offered engine.
Engine choose_engine(const std::optional<std::string>& requested, bool cpu_ok, Target target);
Engine choose_engine(const std::optional<std::string>& requested);

}  // namespace speech
