// The engine table, which engines are offered and in which order, and the choice of one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "speech/events.h"

namespace speech {

enum class Engine { Windows, Whisper, None };

const char* engine_id(Engine e);
EngineInfo engine_info(Engine e);

// Whisper then Windows; Windows first when the processor can't run whisper.
std::vector<Engine> available_engines(bool cpu_ok);
std::vector<Engine> available_engines();

// `TP_SPEECH_BACKEND` = "whisper" forces whisper; else the requested id when offered,
// else the first offered engine.
Engine choose_engine(const std::optional<std::string>& requested, bool cpu_ok);
Engine choose_engine(const std::optional<std::string>& requested);

}  // namespace speech
