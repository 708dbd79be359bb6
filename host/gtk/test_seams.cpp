// Test and benchmark seams (built with WEBHOST_TEST_SEAMS only).
//
// Test control: when WEBHOST_TEST_CONTROL names a Unix socket path, the host listens there
// for lines of JSON {"id", "window", "script"} and answers {"id", "ok", "value" | "error"}
// after running `script` as the body of an async function in that window's page.
// {"id", "op": "windows"} lists the open windows with their visibility.
#include "test_seams.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <memory>

#include "../common/router.h"
#include "app_gtk.h"
#include "webhost/glib_ptr.h"
#include "window_gtk.h"

namespace webhost::gtk::seams {

void window_made(GtkWindow* window, const std::string& label) {
  // Start-up measurements: end the process once this window is on screen.
  const char* wanted = g_getenv("WEBHOST_EXIT_ON_SHOW");
  if (!wanted || label != wanted) return;
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     gdk_display_sync(gdk_display_get_default());
                     _exit(0);
                   }), nullptr);
}

void adjust_settings(WebKitSettings* settings) {
  if (g_getenv("WEBHOST_MOCK_CAPTURE")) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
}

namespace {

// One client. A script still running holds the connection too, so its answer never
// writes into a connection already let go; once the client has gone it is dropped.
struct Connection {
  GRef<GSocketConnection> conn;
  GRef<GDataInputStream> in;
  GtkApp* app = nullptr;
  bool gone = false;

  void write_line(const Json& j) {
    if (gone) return;
    std::string line = json_text(j) + "\n";
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn.get()));
    if (!g_output_stream_write_all(out, line.data(), line.size(), nullptr, nullptr, nullptr)) gone = true;
  }
};

using Held = std::shared_ptr<Connection>;

void read_next(Held c);

void run_script(const Held& c, const Json& id, WebKitWebView* view, const std::string& script) {
  // The script's value comes back as JSON text so any value survives the trip.
  std::string body = "const __r = await (async () => {" + script + "\n})(); return JSON.stringify(__r === undefined ? null : __r);";
  struct Pending {
    Held c;
    Json id;
  };
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* obj, GAsyncResult* r, gpointer d) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(d));
        GErrorHolder err;
        auto v = adopt(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(obj), r, err.out()));
        if (!v) return p->c->write_line({{"id", p->id}, {"ok", false}, {"error", err.message("failed")}});
        GChars s(jsc_value_to_string(v.get()));
        Json value = Json::parse(s ? s.get() : "null", nullptr, false);
        p->c->write_line({{"id", p->id}, {"ok", true}, {"value", value.is_discarded() ? Json() : value}});
      },
      new Pending{c, id});
}

void on_line(GObject* source, GAsyncResult* res, gpointer data) {
  Held c = std::move(*std::unique_ptr<Held>(static_cast<Held*>(data)));
  gsize len = 0;
  GChars line(g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), res, &len, nullptr));
  if (!line) {
    c->gone = true;  // scripts still running answer no one
    return;
  }
  Json req = Json::parse(line.get(), nullptr, false);
  if (req.is_discarded() || !req.is_object()) {
    c->write_line({{"ok", false}, {"error", "bad request"}});
    return read_next(std::move(c));
  }
  Json id = req.value("id", Json());
  if (req.value("op", "") == "windows") {
    Json out = Json::array();
    for (Window* w : c->app->windows()) {
      Json entry{{"label", w->label()}, {"visible", w->visible()}, {"url", w->url()}};
      if (auto* g = dynamic_cast<GtkWindowImpl*>(w)) entry["background"] = g->backgrounds();
      out.push_back(std::move(entry));
    }
    c->write_line({{"id", id}, {"ok", true}, {"value", out}});
    return read_next(std::move(c));
  }
  GtkWindowImpl* w = c->app->impl_named(req.value("window", "main"));
  if (!w) c->write_line({{"id", id}, {"ok", false}, {"error", "no such window"}});
  else run_script(c, id, w->view(), req.value("script", ""));
  read_next(std::move(c));
}

void read_next(Held c) {
  GDataInputStream* in = c->in.get();
  g_data_input_stream_read_line_async(in, G_PRIORITY_DEFAULT, nullptr, on_line, new Held(std::move(c)));
}

gboolean on_incoming(GSocketService*, GSocketConnection* conn, GObject*, gpointer app) {
  auto c = std::make_shared<Connection>();
  c->conn = share(conn);
  c->in = adopt(g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(conn))));
  c->app = static_cast<GtkApp*>(app);
  read_next(std::move(c));
  return TRUE;
}

}  // namespace

void start_test_control(GtkApp& app) {
  const char* path = g_getenv("WEBHOST_TEST_CONTROL");
  if (!path || !*path) return;
  g_unlink(path);
  // Lives as long as the process.
  GSocketService* service = g_socket_service_new();
  auto addr = adopt(g_unix_socket_address_new(path));
  GErrorHolder err;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), addr.get(), G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, err.out()))
    g_warning("test control: %s", err.message());
  g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), &app);
  g_socket_service_start(service);
}

}  // namespace webhost::gtk::seams
