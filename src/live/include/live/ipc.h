// The live commands as the application's dispatcher calls them: arguments read from the
// IPC call, the engine's answer turned into the reply.
#pragma once

#include "live/session.h"
#include "webhost/app.h"
#include "webhost/ipc.h"

namespace quorvel::live {

// The engine's services from the application: the FFmpeg sidecar in the executable's
// folder, events to every window, and the pieces and caption stages of this build.
LiveEnvironment environment_for(webhost::App& app);

// `plan` of a `live_start` call: read from the call's JSON text when the host kept it
// (so duplicate keys are seen), else from the parsed arguments.
webhost::Result<LivePlan> read_plan_argument(const webhost::Call& call);

void live_start_command(webhost::App& app, webhost::Call& call, const webhost::Responder& respond);
void live_write_command(webhost::App& app, webhost::Call& call, const webhost::Responder& respond);
void live_stop_command(webhost::App& app, webhost::Call& call, const webhost::Responder& respond);

}  // namespace quorvel::live
