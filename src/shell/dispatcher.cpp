// The application's own eighteen commands: names matched whole and case-sensitively, the
// arguments read in order (the first bad key is named), then the body.
#include <sys/statvfs.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <system_error>

#include "crash_log/crash_log.h"
#include "live/ipc.h"
#include "live_pieces/ipc.h"
#include "media/media_support.h"
#include "opened_files/plugin.h"
#include "reveal.h"
#include "shell.h"
#include "stream_keys/commands.h"

namespace quorvel {

namespace {

using webhost::App;
using webhost::Call;
using webhost::Json;
using webhost::Reply;
using webhost::Responder;

// The list is taken and answered from a task spawned on the app, not inside the handler itself;
// `respond` is copied into that task.
void opened_files_take_command(App& app, Call&, Responder respond) {
  app.spawn([&app, respond] { respond.ok(opened_files::take_opened_files(app)); });
}

void crash_reports_take_command(App&, Call&, Responder respond) { respond.ok(crash_log::take_crash_reports()); }

void free_space_command(App& app, Call&, Responder respond) {
  auto bytes = query_free_space(app);
  // The message from the data-folder lookup or statvfs goes to the page unchanged.
  if (!bytes) return respond.fail(bytes.message());
  respond.ok(*bytes);
}

void live_command(App& app, Call& call, Responder respond) { live::handle_live_command(app, call, respond); }

void pieces_command(App& app, Call& call, Responder respond) { live_pieces::handle_live_pieces_command(app, call, respond); }

// Looks the call's own command name up again in the credential table, which uses the same names as
// this table.
void credential_command(App& app, Call& call, Responder respond) {
  const auto& table = stream_keys::credential_commands();
  table.find(call.command)->second(app, call, std::move(respond));
}

// std::less<> allows lookup by string_view without building a std::string. The function-local
// static is built once, on first use.
const std::map<std::string, webhost::CommandFn, std::less<>>& commands() {
  static const std::map<std::string, webhost::CommandFn, std::less<>> table = {
      {"opened_files_take", opened_files_take_command},
      {"crash_reports_take", crash_reports_take_command},
      {"free_space", free_space_command},
      {"live_start", live_command},
      {"live_write", live_command},
      {"live_stop", live_command},
      {"live_piece_read", pieces_command},
      {"live_piece_done", pieces_command},
      {"live_pieces_left", pieces_command},
      {"live_pieces_clear", pieces_command},
      {"stream_key_get", credential_command},
      {"stream_key_set", credential_command},
      {"stream_key_delete", credential_command},
      {"session_token_get", credential_command},
      {"session_token_set", credential_command},
      {"session_token_delete", credential_command},
      {"media_support", media::media_support_command},
      {"reveal_in_folder", reveal_in_folder_command},
  };
  return table;
}

}  // namespace

webhost::Result<std::uint64_t> free_space_at(const std::filesystem::path& folder) {
  std::error_code ec;
  // Created first so that statvfs has a folder to query on a fresh install; an existing folder is
  // no error.
  std::filesystem::create_directories(folder, ec);
  if (ec) return webhost::fail(ec.message());
  struct statvfs st {};
  // errno is read straight after the failing statvfs, before anything else can change it.
  if (statvfs(folder.c_str(), &st) != 0) return webhost::fail(std::generic_category().message(errno));
  // What an ordinary user may still write (reserved blocks left out), as `df` shows it.
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

webhost::Result<std::uint64_t> query_free_space(App& app) {
  auto data = app.data_dir();
  if (!data) return data.error();
  return free_space_at(*data);
}

void app_invoke_handler(App& app, Call& call, Responder respond) {
  const auto& table = commands();
  // Only calls with no plugin name are looked up here; "plugin:x|free_space" is always answered as
  // not found.
  auto it = call.plugin.empty() ? table.find(call.command) : table.end();
  if (it == table.end()) return respond.fail(webhost::not_found_message(call.full_name()));
  it->second(app, call, std::move(respond));
}

}  // namespace quorvel
