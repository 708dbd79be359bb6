// The application's start and its stateless hooks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "host_config.h"
#include "webhost/app.h"

namespace quorvel {

// Assembles the application on the host, builds it and runs the event loop; ends the process.
[[noreturn]] void run(int argc, char** argv);
// Runs `make` (the generated context) on a thread of its own with an 8 MiB stack (the
// process aborts when that thread can't start); nothing when `make` ended in an exception
// (the process then ends with status 101).
std::optional<Context> make_context(const std::function<Context()>& make);

// Hooks.
bool stay_on_app_pages(webhost::Window& window, const std::string& url);
bool is_app_page_address(const std::string& url);
webhost::Permission allow_camera_and_microphone(webhost::App& app, const webhost::PermissionRequest& request);
void on_main_window_destroyed(webhost::App& app, const webhost::WindowEvent& event);

// The setup hook: crash log, splash window, the hand-over thread, the updater.
webhost::Status setup_app(webhost::App& app);
webhost::WindowConfig splash_window_config();
// Closes "splash" once "main" is visible; after 2 s shows "main" itself. Blocks its thread.
void splash_handover_thread(webhost::App& app);
// Whether the plugin settings ask for the updater: a non-blank "pubkey" text and a
// non-empty "endpoints" array under "updater".
bool updater_wanted(const webhost::Json& plugins);
std::string trim_unicode_space(const std::string& text);
std::optional<webhost::Plugin> make_updater_plugin(const webhost::Json& plugins);
// Only when the environment asks for it in a test run: a plugin carrying test switches.
std::optional<webhost::Plugin> test_switches_plugin();
// The service stand-in a test run names in QUORVEL_TEST_SERVICE_URL (a loopback origin only);
// always nothing in a release build.
std::optional<std::string> test_service_origin();

// The application's own commands, which the host's router dispatches (a name not in the
// table answers the host's command-not-found).
const webhost::AppCommands& app_commands();
// Free bytes for the calling user on the volume of the application data folder (created first).
webhost::Result<std::uint64_t> query_free_space(webhost::App& app);
webhost::Result<std::uint64_t> free_space_at(const std::filesystem::path& folder);

// The platform script every page runs first.
std::string build_target_script(const std::string& target);

}  // namespace quorvel
