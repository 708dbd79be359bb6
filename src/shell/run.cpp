/*
 * Builds and runs the application. It registers the plugins, hooks and commands, then builds the
 * configuration on a separate thread with a large stack. After the event loop ends, live sessions
 * get up to ten seconds to stop, and the process exits with the loop's code.
 */
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "capabilities.h"
#include "host_config.h"
#include "opened_files/plugin.h"
#include "platform_plugins.h"
#include "live/session.h"
#include "media/plugins.h"
#include "shell.h"
#include "sign_in/sign_in.h"
#include "speech/plugin.h"
#include "window_places/plugin.h"

#ifndef QUORVEL_TARGET
// This target text is placed in every page as window.__QUORVEL_TARGET__ by the "build-target"
// plugin below.
#define QUORVEL_TARGET "linux"
#endif

namespace quorvel {

void run(int argc, char** argv) {
  (void)argc;
  (void)argv;
  webhost::Builder builder;
  builder.plugin(webhost::plugins::single_instance(opened_files::on_second_instance))
      .plugin(media::screen_plugin())
      .on_permission(allow_camera_and_microphone)
      .plugin(webhost::plugins::process()).plugin(webhost::plugins::window_plugin()).plugin(webhost::plugins::webview_plugin())
      .plugin(window_places::window_places_plugin())
      .app_commands(app_commands())
      .manage(std::make_shared<live::LiveState>())
      .plugin(webhost::plugins::fs({acl::fs_scope_patterns(), {}})).plugin(webhost::plugins::resources()).plugin(webhost::plugins::asset_protocol()).plugin(webhost::plugins::path_plugin())
      .plugin(webhost::plugins::shell({acl::scope_values}))
      .plugin(webhost::plugins::dialog())
      .plugin(webhost::plugins::opener({acl::scope_values, true}))
      .plugin(media::media_plugin())
      .plugin(speech::speech_plugin())
      .plugin(sign_in::plugin())
      .plugin(webhost::plugins::deep_link())
      .plugin(opened_files::opened_files_plugin())
      .plugin(webhost::Plugin("stay-on-app-pages").on_navigation(stay_on_app_pages))
      .plugin(webhost::Plugin("build-target").js_init_script(build_target_script(QUORVEL_TARGET)))
      .on_window_event(on_main_window_destroyed)
      .setup(setup_app);
  // Added only when the build has test seams and the environment names at least one switch;
  // otherwise the builder is unchanged.
  if (auto switches = test_switches_plugin()) builder.plugin(std::move(*switches));

  // The configuration is built on a thread of its own with a large stack.
  auto context = make_context([] {
    Context made = generated_context();
    if (auto service = test_service_origin()) {
      // The generated configuration is copied before its policy is changed, so the shared original
      // stays as it was.
      auto config = std::make_shared<webhost::Config>(*made.config);
      config->policy = admit_service_origin(std::move(config->policy), *service);
      made.config = std::move(config);
    }
    return made;
  });
  if (!context) {
    std::cerr << "the generated context panicked during creation" << std::endl;
    // Reached when building the context threw, since the thread then leaves no context.
    std::exit(101);
  }

  auto app = builder.build(context->config);
  if (!app) {
    std::cerr << "error while running the application: " << app.message() << std::endl;
    std::abort();
  }
  // Blocks until the application's event loop ends.
  int code = webhost::run(**app);
  // Live sessions stop their encoders before the process goes.
  if (auto live = (*app)->state<live::LiveState>()) live->shutdown(std::chrono::seconds(10));
  // run never returns to main; the process ends here with the loop's code.
  std::exit(code);
}

}  // namespace quorvel
