// The "speech" plugin of the webview host: its commands and its managed state `Speech`.
#pragma once

#include <memory>

#include "speech/capture.h"
#include "speech/dictation.h"
#include "speech/model_store.h"
#include "speech/session_control.h"
#include "speech/transcribe.h"
#include "webhost/app.h"

namespace speech {

// What the plugin is built with; the defaults are the product's.
struct SpeechOptions {
  std::optional<ModelStoreConfig> store;  // none: the defaults, then the host configuration's "speech" settings
  AudioLayerPtr audio;                    // none: PulseAudio
  DictationBackendPtr dictation;          // none: this platform has no online dictation
  int whisper_threads = 0;                // live sessions; 0: `whisper_thread_count`
};

// The plugin's managed state.
struct Speech {
  webhost::App* app = nullptr;
  ModelStoreConfig store;
  AudioLayerPtr audio;
  DictationBackendPtr dictation;
  std::unique_ptr<SessionControl> session;
  TranscriptionSlot transcription;

  Result<std::filesystem::path> models_dir() const;
  Result<std::filesystem::path> cache_dir() const;
};

// Reads "modelSources" (list of base URLs), "modelRepositoryPath" and "modelCaFile" from the
// host configuration's plugin settings "speech", over the defaults.
ModelStoreConfig store_config_from(const nlohmann::json& plugin_settings);

webhost::Plugin speech_plugin(SpeechOptions options = {});

}  // namespace speech
