/*
 * Registers the "screen" plugin, which reports that recording runs in the webview and refuses the
 * native capture commands. Fixed answers come from answer, which captures one JSON value per
 * command. Refusals use kNoNativeScreenMessage. start is the one command that touches the disk: it
 * parses its arguments, then on a blocking thread prepares each output path and checks the region
 * before refusing.
 */
#include <utility>

#include "media/args.h"
#include "media/library_path.h"
#include "media/plugins.h"

namespace quorvel::media {

namespace {

using webhost::App;
using webhost::Call;
using webhost::Json;
using webhost::OrderedJson;
using webhost::Responder;

void refuse(App&, Call&, Responder respond) { respond.fail(kNoNativeScreenMessage); }

webhost::CommandFn answer(OrderedJson value) {
  return [value = std::move(value)](App&, Call&, Responder respond) { respond.ok(value); };
}

// A library path resolved and its folders made, in that order.
webhost::Result<std::filesystem::path> prepare_output(App& app, const std::string& path) {
  auto out = resolve_library_path(app, path);
  // A resolution failure is returned as it is, and no folder is created for it.
  if (!out) return out;
  if (auto made = create_parent_folders(*out); !made) return made.error();
  return out;
}

void start_command(App& app, Call& call, Responder respond) {
  auto raw = webhost::args::value(call, "args");
  if (!raw) return respond.fail(raw.message());
  auto args = read_start_args(*raw);
  if (!args) return respond.fail(webhost::invalid_args_message(call.command, "args", args.message()));
  // The parsed arguments move into the task; the App is captured by reference and must outlive it.
  app.spawn_blocking([&app, args = std::move(*args), respond = std::move(respond)] {
    if (auto out = prepare_output(app, args.output_path); !out) return respond.fail(out.message());
    if (args.camera)
      if (auto out = prepare_output(app, args.camera->output_path); !out) return respond.fail(out.message());
    // The region is checked after the folders are made, so a refused region still leaves them on
    // disk.
    if (args.region && !region_inside_screen(*args.region)) return respond.fail(kRegionOutsideMessage);
    // The request is complete here; there is no native recorder to take it.
    respond.fail(kNoNativeScreenMessage);
  });
}

void pick_command(App& app, Call& call, Responder respond) {
  auto mode = webhost::args::string(call, "mode");
  if (!mode) return respond.fail(mode.message());
  refuse(app, call, std::move(respond));
}

// The page's listener for "screen-ended", which this platform never sends.
void register_listener_command(App&, Call& call, Responder respond) {
  if (auto event = webhost::args::string(call, "event"); !event) return respond.fail(event.message());
  // remove_listener uses this same command; both only check that event is a string.
  respond.ok(nullptr);
}

}  // namespace

OrderedJson screen_availability() {
  return OrderedJson{{"native", false},         {"webview", true},         {"backend", "webview"},
              {"canPickWindow", true},   {"canSelectRegion", true}, {"canCaptureSystemAudio", true},
              {"recordsCamera", false},  {"liveFeed", false},       {"systemStarts", false},
              {"cameraBeside", true}};
}

webhost::Plugin screen_plugin() {
  webhost::Plugin p("screen");
  p.command("is_available", answer(screen_availability()))
      .command("pick", pick_command)
      .command("snapshot", refuse)
      .command("start", start_command)
      .command("stop", refuse)
      .command("release", answer(nullptr))
      .command("allow_bubble", refuse)
      .command("bubble_allowed", answer(Json{{"allowed", false}}))
      .command("registerListener", register_listener_command)
      .command("remove_listener", register_listener_command)
      .setup(manage_app_handle<Screen>);
  return p;
}

}  // namespace quorvel::media
