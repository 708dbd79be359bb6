// A host with test commands only, for end-to-end tests of the host itself.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

#include "webhost/app.h"
#include "webhost/webfiles.h"

const webhost::WebFileTable& host_test_pages();

int main() {
  using namespace webhost;
  // Shared so that the builder and the app built from it hold the same configuration.
  auto config = std::make_shared<Config>();
  config->product_name = "HostTest";
  config->version = "0.0.1";
  config->identifier = "org.example.hosttest";
  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.width = 640;
  main.height = 480;
  config->windows.push_back(main);
  config->web_files = host_test_pages().as_web_files();
  config->policy = {{"default-src", "'self' app:"},
                    {"connect-src", "'self' app: http://127.0.0.1:*"},
                    {"script-src", "'self'"},
                    {"style-src", "'self' 'unsafe-inline'"}};

  Plugin echo("echo");
  echo.command("json", [](App&, Call& call, Responder respond) {
        // Echoes the parsed arguments and the label of the calling window, so a test can check
        // both arrive as sent.
        respond.ok({{"args", call.args}, {"window", call.window}});
      })
      .command("bytes", [](App& app, Call& call, Responder respond) {
        // Echo on a worker thread: replies are marshalled back to the first thread.
        auto body = std::make_shared<Bytes>(std::move(call.body));
        // A missing x-test header gives an empty string, so the reply then starts with the
        // separator.
        std::string header = call.header("x-test").value_or("");
        // The body sits behind a shared pointer so the worker closure can be copied without
        // copying the bytes. The reply is header, '|', then body: header "ab" with body "xyz"
        // gives "ab|xyz".
        app.spawn([body, header, respond] {
          Bytes out(header.begin(), header.end());
          out.push_back('|');
          out.insert(out.end(), body->begin(), body->end());
          respond(Reply::raw(std::move(out)));
        });
      })
      .command("count", [](App& app, Call& call, Responder respond) {
        // A channel that cannot be read from the "onEvent" argument is refused before any work
        // starts.
        auto ch = Channel::from_arg(app, call, "onEvent");
        if (!ch) return respond.fail(ch.message());
        auto n = args::u32(call, "n");
        if (!n) return respond.fail(n.message());
        // Sends 0 to n-1 from a worker, then replies null only after the last send. With n = 0
        // nothing is sent and the reply comes at once.
        app.spawn([ch = *ch, n = *n, respond] {
          for (std::uint32_t i = 0; i < n; ++i) ch.send(i);
          respond.ok(nullptr);
        });
      })
      .command("sink", [](App&, Call& call, Responder respond) { respond.ok(call.body.size()); })
      .command("count_bytes", [](App&, Call& call, Responder respond) {
        auto n = args::u32(call, "n");
        if (!n) return respond.fail(n.message());
        Bytes out(*n);
        // The cast wraps each index modulo 256: n = 300 gives 0..255, then 0..43.
        for (std::uint32_t i = 0; i < *n; ++i) out[i] = static_cast<std::uint8_t>(i);
        respond(Reply::raw(std::move(out)));
      })
      .command("open", [](App& app, Call& call, Responder respond) {
        WindowConfig w;
        // The label defaults to "second". A failure from create_window, for example a label
        // already in use, is returned as the command's error.
        w.label = call.args.value("label", "second");
        w.url = "index.html";
        w.width = 400;
        w.height = 300;
        auto r = app.create_window(w);
        if (!r) return respond.fail(r.message());
        respond.ok(nullptr);
      })
      .command("fail", [](App&, Call&, Responder respond) { respond(Reply::error_value({{"kind", "none"}, {"message", "No."}})); });
  // Any set value, even an empty one, makes getenv return non-null, so setup fails.
  if (std::getenv("HOST_TEST_FAIL_SETUP"))
    echo.setup([](App&) -> Status { return fail("the test asked this setup to fail"); });

  // Refuses every page but the app's own, and tells the pages what it refused so that tests
  // see the refusal itself rather than a navigation that failed on its own.
  auto guarded = std::make_shared<App*>(nullptr);
  Plugin guard("guard");
  // The guard's setup stores the app, which starts out null. The navigation handler checks it
  // before emitting, so a refusal that comes before setup is still refused, only without the
  // event.
  guard.setup([guarded](App& app) -> Status {
         *guarded = &app;
         return {};
       })
      .on_navigation([guarded](Window& window, const std::string& url) {
        // Returning true lets the navigation proceed. Only the app's own pages and about: URLs
        // pass.
        if (url.starts_with("app://localhost/") || url.starts_with("about:")) return true;
        // Sends the refused URL only to the window that tried to navigate.
        if (*guarded) (*guarded)->emit_to(window.label(), "navigation-refused", url);
        return false;
      });

  Builder builder;
  builder.plugin(std::move(echo))
      .plugin(std::move(guard))
      .plugin(Plugin("target").js_init_script("window.__TEST_TARGET__ = \"linux\";"))
      .on_permission([](App&, const PermissionRequest& req) {
        // Only the app's own origin is granted. Every other request is left to the default
        // handling.
        return req.origin == "app://localhost" ? Permission::Allow : Permission::Default;
      })
      .invoke_handler([](App&, Call& call, Responder respond) {
        // Any command other than "ping" that reaches this handler fails with a not-found message
        // naming it.
        if (call.command == "ping") return respond.ok("pong");
        respond.fail(not_found_message(call.command));
      });
  // Build failures, including the setup failure forced by HOST_TEST_FAIL_SETUP, end the process
  // with exit code 1.
  auto app = builder.build(config);
  if (!app) {
    std::cerr << "error while running the application: " << app.message() << std::endl;
    return 1;
  }
  // The run loop's result becomes the process exit code.
  return run(**app);
}
