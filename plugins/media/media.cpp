/*
 * Registers the "media" plugin, whose commands check their arguments and then refuse. Argument
 * errors are answered at once on the calling thread. The path commands then pass a check to
 * check_then_refuse, which runs it on a blocking thread. That task answers with the check's first
 * failure, or with the fixed unsupported message when every check passes. The two flag commands
 * only check for a boolean and answer null.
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
using webhost::Responder;

// A failed argument read answers the host's text, naming the key.
webhost::Status read_anchor(const Call& call) {
  // A non-object argument set, or a missing or null anchor, passes, because anchor is optional.
  if (!call.args.is_object() || !call.args.contains("anchor") || call.args["anchor"].is_null()) return {};
  // The rectangle is only checked; its value is never used afterwards.
  auto anchor = read_rect(call.args["anchor"]);
  if (!anchor) return webhost::fail(webhost::invalid_args_message(call.command, "anchor", anchor.message()));
  return {};
}

// Path checks run off the first thread; the answer is the first failure, else the refusal.
template <class Check>
void check_then_refuse(App& app, Responder respond, Check check) {
  // The task holds app by reference, so the App must outlive the blocking task.
  app.spawn_blocking([&app, respond = std::move(respond), check = std::move(check)] {
    if (auto s = check(app); !s) return respond.fail(s.message());
    respond.fail(kUnsupportedMessage);
  });
}

void share_command(App& app, Call& call, Responder respond) {
  auto path = webhost::args::string(call, "path");
  if (!path) return respond.fail(path.message());
  if (auto title = webhost::args::optional_string(call, "title"); !title) return respond.fail(title.message());
  if (auto anchor = read_anchor(call); !anchor) return respond.fail(anchor.message());
  // No share sheet here: the page offers "Show in folder…" instead.
  check_then_refuse(app, std::move(respond), [path = *path](App& a) -> webhost::Status {
    // The path must resolve inside the library and name a regular file; otherwise the invalid-path
    // or not-found text is the answer.
    if (auto file = resolve_library_file(a, path); !file) return file.error();
    return {};
  });
}

void save_to_gallery_command(App& app, Call& call, Responder respond) {
  auto path = webhost::args::string(call, "path");
  if (!path) return respond.fail(path.message());
  check_then_refuse(app, std::move(respond), [path = *path](App& a) -> webhost::Status {
    if (auto file = resolve_library_file(a, path); !file) return file.error();
    return {};
  });
}

void export_recording_to_mp4_command(App& app, Call& call, Responder respond) {
  auto input = webhost::args::string(call, "inputPath");
  if (!input) return respond.fail(input.message());
  auto output = webhost::args::string(call, "outputPath");
  if (!output) return respond.fail(output.message());
  check_then_refuse(app, std::move(respond), [input = *input, output = *output](App& a) -> webhost::Status {
    if (auto file = resolve_library_file(a, input); !file) return file.error();
    auto out = resolve_library_path(a, output);
    if (!out) return out.error();
    // The output's parent folders are created on disk even though the request is refused
    // afterwards.
    return create_parent_folders(*out);
  });
}

// Commands that take a flag and have nothing to do on a computer.
webhost::CommandFn accept_flag(const char* key) {
  // The lambda keeps the key pointer, so it must stay valid for as long as the command is
  // registered; only the flag's boolean type is checked.
  return [key](App&, Call& call, Responder respond) {
    auto flag = webhost::args::boolean(call, key);
    if (!flag) return respond.fail(flag.message());
    respond.ok(nullptr);
  };
}

}  // namespace

webhost::Plugin media_plugin() {
  webhost::Plugin p("media");
  p.command("share", share_command)
      .command("hold_orientation", accept_flag("hold"))
      .command("keep_working", accept_flag("working"))
      .command("save_to_gallery", save_to_gallery_command)
      .command("export_recording_to_mp4", export_recording_to_mp4_command)
      .setup([](App& app) {
        app.manage(std::make_shared<Media>(Media{&app}));
        return webhost::Status{};
      });
  return p;
}

}  // namespace quorvel::media
