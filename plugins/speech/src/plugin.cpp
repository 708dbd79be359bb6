/*
 * Registers the speech plugin's commands with the host and builds the shared Speech state in
 * setup. Each command parses its arguments first and fails the call on the first bad one. Work
 * that can block (starting or stopping a session, the dictation check, device listing,
 * transcription) runs through spawn_blocking and replies from there. Setup resolves the model
 * store settings, the audio layer and the dictation object, and hands SessionControl two starters
 * that capture a raw Speech pointer. The exit hook cancels transcription and stops the session,
 * and commands reach the state through app.state, so they rely on setup having run.
 */
#include "speech/plugin.h"

#include "speech/engines.h"
#include "speech/whisper_session.h"

namespace speech {
namespace {

using webhost::App;
using webhost::Call;
using webhost::Reply;
using webhost::Responder;

SinkPtr sink_for(const webhost::Channel& channel) {
  // The channel is captured by value, so the sink stays usable after the command has returned.
  return std::make_shared<const EventSink>([channel](const Json& event) { channel.send_ordered(event); });
}

std::shared_ptr<Speech> state_of(App& app) { return app.state<Speech>(); }

// Reads an optional boolean: absent and null count as false.
Result<bool> optional_flag(const Call& call, const std::string& key) {
  if (call.args.is_object()) {
    auto it = call.args.find(key);
    if (it == call.args.end() || it->is_null()) return false;
    if (it->is_boolean()) return it->get<bool>();
  }
  // Any other value, and non-object args, go to the host's boolean parser, which decides the
  // result and its error text.
  return webhost::args::boolean(call, key);
}

void cmd_start(App& app, Call& call, Responder respond) {
  auto language = webhost::args::optional_string(call, "language");
  if (!language) return respond.fail(language.message());
  auto engine = webhost::args::optional_string(call, "engine");
  if (!engine) return respond.fail(engine.message());
  auto device = webhost::args::optional_string(call, "device");
  if (!device) return respond.fail(device.message());
  auto channel = webhost::Channel::from_arg(app, call, "onEvent");
  if (!channel) return respond.fail(channel.message());
  auto speech = state_of(app);
  // The session starts off the command thread, and the reply is sent only when start returns.
  app.spawn_blocking([speech, language = *language, engine = *engine, device = *device, sink = sink_for(*channel),
                      respond] {
    auto status = speech->session->start(language, engine, device, sink);
    if (status) respond.ok(nullptr);
    else respond.fail(status.message());
  });
}

void cmd_stop(App& app, Call&, Responder respond) {
  auto speech = state_of(app);
  app.spawn_blocking([speech, respond] {
    speech->session->stop();
    respond.ok(nullptr);
  });
}

void cmd_engines(App&, Call&, Responder respond) {
  webhost::Json list = webhost::Json::array();
  for (Engine e : available_engines()) list.push_back(webhost::Json(engine_info(e).to_json()));
  respond.ok(std::move(list));
}

void cmd_is_available(App& app, Call& call, Responder respond) {
  auto language = webhost::args::optional_string(call, "language");
  if (!language) return respond.fail(language.message());
  auto engine = webhost::args::optional_string(call, "engine");
  if (!engine) return respond.fail(engine.message());
  auto speech = state_of(app);
  // Availability is checked for en-US when no language is given.
  const std::string lang = language->value_or("en-US");
  // An unknown engine id falls back to the default engine for this target and CPU.
  switch (choose_engine(*engine)) {
    case Engine::None:
      return respond.ok(webhost::Json(Availability{false, "none", kUnsupportedMessage}.to_json()));
    case Engine::Whisper: {
      auto dir = speech->models_dir();
      // A missing data directory fails the call rather than reporting the engine as unavailable.
      if (!dir) return respond.fail(dir.message());
      return respond.ok(webhost::Json(whisper_availability(speech->store, *dir, lang).to_json()));
    }
    case Engine::Windows:
      app.spawn_blocking([speech, lang, respond] {
        // The captured speech pointer keeps the dictation object alive while this task runs.
        respond.ok(webhost::Json(check_dictation(speech->dictation.get(), lang).to_json()));
      });
      return;
  }
}

void cmd_input_devices(App& app, Call& call, Responder respond) {
  auto engine = webhost::args::optional_string(call, "engine");
  if (!engine) return respond.fail(engine.message());
  // For any other engine the reply is an empty list, and the audio layer is not touched.
  if (choose_engine(*engine) != Engine::Whisper) return respond.ok(webhost::Json::array());
  auto speech = state_of(app);
  app.spawn_blocking([speech, respond] {
    webhost::Json list = webhost::Json::array();
    for (const auto& d : list_input_devices(*speech->audio)) list.push_back(webhost::Json(d.to_json()));
    respond.ok(std::move(list));
  });
}

void cmd_set_hints(App&, Call& call, Responder respond) {
  auto hints = webhost::args::value(call, "hints");
  if (!hints) return respond.fail(hints.message());
  auto phrases = parse_hints(*hints);
  // Parse errors are wrapped with the command and field name. A valid value is accepted and then
  // dropped.
  if (!phrases) return respond.fail(webhost::invalid_args_message(call.command, "hints", phrases.message()));
  // Neither engine of this platform takes phrase hints.
  respond.ok(nullptr);
}

void cmd_transcribe_file(App& app, Call& call, Responder respond) {
  auto path = webhost::args::string(call, "path");
  if (!path) return respond.fail(path.message());
  auto language = webhost::args::optional_string(call, "language");
  if (!language) return respond.fail(language.message());
  auto keep_fillers = optional_flag(call, "keepFillers");
  if (!keep_fillers) return respond.fail(keep_fillers.message());
  auto channel = webhost::Channel::from_arg(app, call, "onEvent");
  if (!channel) return respond.fail(channel.message());
  auto speech = state_of(app);
  // begin hands out this transcription's cancel flag. Every return after this point must call end
  // with it, as the failure branch below does.
  CancelFlag flag = speech->transcription.begin();
  auto models = speech->models_dir();
  auto cache = speech->cache_dir();
  if (!models || !cache) {
    speech->transcription.end(flag);
    return respond.fail(!models ? models.message() : cache.message());
  }
  TranscribeArgs args;
  args.store = speech->store;
  args.models_dir = *models;
  args.cache_dir = *cache;
  args.path = *path;
  args.language = *language;
  args.keep_fillers = *keep_fillers;
  args.cancel = flag;
  webhost::Channel ch = *channel;
  // Model download progress goes through send_ordered, while percent progress below uses send.
  args.model_progress = [ch](std::uint64_t done, std::uint64_t total) {
    ch.send_ordered(event::model_progress(done, total));
  };
  args.progress = [ch](int percent) { ch.send(webhost::Json{{"type", "progress"}, {"percent", percent}}); };
  app.spawn_blocking([speech, args = std::move(args), respond] {
    auto transcript = transcribe_scratch_file(args);
    // end runs with the same flag once the work has finished, before the reply is sent.
    speech->transcription.end(args.cancel);
    if (transcript) respond.ok(webhost::Json(transcript->to_json()));
    else respond.fail(transcript.message());
  });
}

void cmd_transcription_scratch_path(App& app, Call&, Responder respond) {
  auto cache = state_of(app)->cache_dir();
  if (!cache) return respond.fail(cache.message());
  auto path = make_scratch_path(*cache);
  if (!path) return respond.fail(path.message());
  respond.ok(utf8_lossy(path->string()));
}

void cmd_cancel_transcription(App& app, Call&, Responder respond) {
  // Replies at once; the running transcription is expected to see the flag and stop on its own.
  state_of(app)->transcription.cancel();
  respond.ok(nullptr);
}

}  // namespace

// Models live in kModelsFolder under the app's data directory, and this fails whenever data_dir
// fails.
Result<std::filesystem::path> Speech::models_dir() const {
  auto data = app->data_dir();
  if (!data) return data.error();
  return *data / kModelsFolder;
}

Result<std::filesystem::path> Speech::cache_dir() const { return app->cache_dir(); }

// Starts from the defaults and overrides only keys whose JSON type fits. A modelSources array
// replaces the whole list and skips non-string entries, so [] or [1] leaves no sources and a
// download fails with "no download source is configured".
ModelStoreConfig store_config_from(const nlohmann::json& settings) {
  ModelStoreConfig c = ModelStoreConfig::defaults();
  if (!settings.is_object()) return c;
  if (auto it = settings.find("modelSources"); it != settings.end() && it->is_array()) {
    c.sources.clear();
    for (const auto& s : *it)
      if (s.is_string()) c.sources.push_back(s.get<std::string>());
  }
  if (auto it = settings.find("modelRepositoryPath"); it != settings.end() && it->is_string())
    c.repository_path = it->get<std::string>();
  if (auto it = settings.find("modelCaFile"); it != settings.end() && it->is_string()) c.ca_file = it->get<std::string>();
  return c;
}

webhost::Plugin speech_plugin(SpeechOptions options) {
  webhost::Plugin plugin("speech");
  plugin.command("start", cmd_start)
      .command("stop", cmd_stop)
      .command("engines", cmd_engines)
      .command("is_available", cmd_is_available)
      .command("input_devices", cmd_input_devices)
      .command("set_hints", cmd_set_hints)
      .command("transcribe_file", cmd_transcribe_file)
      .command("transcription_scratch_path", cmd_transcription_scratch_path)
      .command("cancel_transcription", cmd_cancel_transcription);
  // At exit the microphone is closed and the model released before the state goes away.
  plugin.on_exit([](App& app) {
    if (auto speech = app.state<Speech>()) {
      // Transcription is cancelled before the session stops, so both are told to end before the
      // state goes away.
      speech->transcription.cancel();
      speech->session->stop();
    }
  });
  plugin.setup([options](App& app) -> webhost::Status {
    auto speech = std::make_shared<Speech>();
    speech->app = &app;
    // Store options passed in code replace the plugin settings entirely.
    if (options.store) {
      speech->store = *options.store;
    } else {
      const auto& plugins = app.config().plugins;
      speech->store = store_config_from(plugins.is_object() && plugins.contains("speech") ? plugins["speech"] : nlohmann::json());
    }
    // Without an injected audio layer, the PulseAudio layer is used.
    speech->audio = options.audio ? options.audio : pulse_audio_layer();
    speech->dictation = options.dictation;
    // The starters capture a raw pointer, because a shared_ptr inside SessionControl would make
    // Speech own itself. The raw pointer stays valid because SessionControl is owned by this same
    // Speech.
    Speech* raw = speech.get();
    EngineStarters starters;
    const int threads = options.whisper_threads;
    starters.whisper = [raw, threads](const EngineStart& s) -> Result<SessionPtr> {
      WhisperStartArgs args{raw->store, s.models_dir, s.language, s.device, s.token, s.sink, raw->audio, {}, threads};
      auto session = start_whisper_session(std::move(args));
      if (!session) return session.error();
      return SessionPtr(std::move(*session));
    };
    starters.windows = [raw](const EngineStart& s) -> Result<SessionPtr> {
      auto session = start_dictation(raw->dictation.get(), s.language, s.sink);
      if (!session) return session.error();
      return SessionPtr(std::move(*session));
    };
    // The models directory is passed as a callback, so it is resolved again at each start.
    speech->session = std::make_unique<SessionControl>(std::move(starters), [raw] { return raw->models_dir(); });
    // From here, app.state<Speech>() finds this object for every command and the exit hook.
    app.manage<Speech>(speech);
    return {};
  });
  return plugin;
}

}  // namespace speech
