// The application's own commands: the shell's, live streaming and the
// credential store, and the two of keeping windows above; names matched whole and
// case-sensitively, the arguments read in order (the first bad key is named), then the body.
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
#include "window_plugins.h"

namespace quorvel {

namespace {

using webhost::App;
using webhost::Call;
using webhost::Json;
using webhost::Reply;
using webhost::Responder;

void opened_files_take_command(App& app, Call&, Responder respond) {
  app.spawn([&app, respond] { respond.ok(opened_files::take_opened_files(app)); });
}

void crash_reports_take_command(App&, Call&, Responder respond) { respond.ok(crash_log::take_crash_reports()); }

void free_space_command(App& app, Call&, Responder respond) {
  auto bytes = query_free_space(app);
  if (!bytes) return respond.fail(bytes.message());
  respond.ok(*bytes);
}

}  // namespace

// Every command of the application, straight to its handler.
const webhost::AppCommands& app_commands() {
  static const webhost::AppCommands table = webhost::AppCommands().any_window({
      {"opened_files_take", opened_files_take_command},
      {"crash_reports_take", crash_reports_take_command},
      {"free_space", free_space_command},
      {"live_start", live::live_start_command},
      {"live_write", live::live_write_command},
      {"live_stop", live::live_stop_command},
      {"live_piece_read", live_pieces::live_piece_read_command},
      {"live_piece_done", live_pieces::live_piece_done_command},
      {"live_pieces_left", live_pieces::live_pieces_left_command},
      {"live_pieces_clear", live_pieces::live_pieces_clear_command},
      {"stream_key_get", stream_keys::stream_key_get_command},
      {"stream_key_set", stream_keys::stream_key_set_command},
      {"stream_key_delete", stream_keys::stream_key_delete_command},
      {"session_token_get", stream_keys::session_token_get_command},
      {"session_token_set", stream_keys::session_token_set_command},
      {"session_token_delete", stream_keys::session_token_delete_command},
      {"can_keep_windows_above", webhost::plugins::can_keep_windows_above_command},
      {"window_keep_above", webhost::plugins::window_keep_above_command},
      {"media_support", media::media_support_command},
      {"reveal_in_folder", reveal_in_folder_command},
  });
  return table;
}

webhost::Result<std::uint64_t> free_space_at(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return webhost::fail(ec.message());
  struct statvfs st {};
  if (statvfs(folder.c_str(), &st) != 0) return webhost::fail(std::generic_category().message(errno));
  // What an ordinary user may still write (reserved blocks left out), as `df` shows it.
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

webhost::Result<std::uint64_t> query_free_space(App& app) {
  auto data = app.data_dir();
  if (!data) return data.error();
  return free_space_at(*data);
}

}  // namespace quorvel
