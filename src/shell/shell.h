// The application's start and its stateless hooks.
#pragma once

#include <string>

#include "webhost/app.h"

namespace quorvel {

// Assembles the application on the host, builds it and runs the event loop; ends the process.
[[noreturn]] void run(int argc, char** argv);

// Hooks.
bool stay_on_app_pages(webhost::Window& window, const std::string& url);
bool is_app_page_address(const std::string& url);
webhost::Permission allow_camera_and_microphone(webhost::App& app, const webhost::PermissionRequest& request);
void on_main_window_destroyed(webhost::App& app, const webhost::WindowEvent& event);
webhost::Status setup_app(webhost::App& app);

// The application's own commands.
void app_invoke_handler(webhost::App& app, webhost::Call& call, webhost::Responder respond);

// The platform script every page runs first.
std::string build_target_script(const std::string& target);

}  // namespace quorvel
