#include <atomic>
#include <chrono>
#include <thread>

#include "host_config.h"
#include "shell.h"

namespace quorvel {

// The splash window stands in until "main" shows itself; after two seconds it is shown anyway.
webhost::Status setup_app(webhost::App& app) {
  webhost::WindowConfig splash;
  splash.label = "splash";
  splash.url = "splash.html";
  splash.title = kProductName;
  splash.width = 360;
  splash.height = 240;
  splash.center = true;
  splash.decorations = false;
  splash.resizable = false;
  splash.visible = true;
  if (auto w = app.create_window(splash); !w) return w.error();

  std::thread([&app] {
    using namespace std::chrono;
    auto start = steady_clock::now();
    for (;;) {
      std::this_thread::sleep_for(milliseconds(50));
      auto done = std::make_shared<std::atomic<int>>(0);  // 1 main visible, 2 main gone
      bool late = steady_clock::now() - start >= seconds(2);
      app.run_on_main([&app, done, late] {
        auto* main = app.window("main");
        if (!main) return done->store(2);
        if (!main->visible() && late) main->show();
        if (main->visible()) {
          if (auto* s = app.window("splash")) s->close();
          done->store(1);
        }
      });
      // Wait for the answer without holding the first thread.
      for (int i = 0; i < 200 && done->load() == 0; ++i) std::this_thread::sleep_for(milliseconds(5));
      if (done->load() != 0) return;
    }
  }).detach();
  return {};
}

}  // namespace quorvel
