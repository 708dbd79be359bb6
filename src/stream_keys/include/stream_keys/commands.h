// The six credential commands as IPC handlers for the application's command dispatcher.
// Arguments are read on the calling thread; the store work runs on the blocking pool.
// An argument error answers the host's message string, a store failure the KeyError
// object {kind, message}.
#pragma once

#include <map>
#include <string>

#include "webhost/app.h"

namespace quorvel::stream_keys {

void stream_key_get_command(webhost::App& app, webhost::Call& call, webhost::Responder respond);
void stream_key_set_command(webhost::App& app, webhost::Call& call, webhost::Responder respond);
void stream_key_delete_command(webhost::App& app, webhost::Call& call, webhost::Responder respond);
void session_token_get_command(webhost::App& app, webhost::Call& call, webhost::Responder respond);
void session_token_set_command(webhost::App& app, webhost::Call& call, webhost::Responder respond);
void session_token_delete_command(webhost::App& app, webhost::Call& call, webhost::Responder respond);

// Command name → handler, for all six.
const std::map<std::string, webhost::CommandFn, std::less<>>& credential_commands();

}  // namespace quorvel::stream_keys
