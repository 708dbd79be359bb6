// Test control: when WEBHOST_TEST_CONTROL names a Unix socket path, the host listens there
// for lines of JSON {"id", "window", "script"} and answers {"id", "ok", "value" | "error"}
// after running `script` as the body of an async function in that window's page.
// {"id", "op": "windows"} lists the open windows with their visibility.
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "test_control.h"

namespace webhost::gtk {

namespace {

// One record per accepted client, made in on_incoming and freed in on_line when input ends. It
// holds a reference on the connection, owns the line reader and borrows the output stream from the
// connection.
struct Connection {
  GSocketConnection* conn;
  GDataInputStream* in;
  GOutputStream* out;
  TestControlDelegate* delegate;
};

// Serialises the answer on one compact line, replacing invalid UTF-8 instead of throwing, then
// writes it synchronously; the write's result is ignored.
void write_line(Connection* c, const Json& j) {
  std::string line = j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  g_output_stream_write_all(c->out, line.data(), line.size(), nullptr, nullptr, nullptr);
}

void read_next(Connection* c);

void on_line(GObject* source, GAsyncResult* res, gpointer data) {
  auto* c = static_cast<Connection*>(data);
  gsize len = 0;
  char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), res, &len, nullptr);
  // A null line means end of input or a read error. The reader, the connection reference and the
  // record are then released, and no further read is queued.
  if (!line) {
    g_object_unref(c->in);
    g_object_unref(c->conn);
    delete c;
    return;
  }
  Json req = Json::parse(line, nullptr, false);
  g_free(line);
  if (req.is_discarded() || !req.is_object()) {
    // A line that is not a JSON object gets an answer without an id, since none could be read.
    write_line(c, {{"ok", false}, {"error", "bad request"}});
    return read_next(c);
  }
  Json id = req.value("id", Json());
  if (req.value("op", "") == "windows") {
    write_line(c, {{"id", id}, {"ok", true}, {"value", c->delegate->list_windows()}});
    return read_next(c);
  }
  // A request without "window" targets the window labelled "main".
  WebKitWebView* view = c->delegate->view_of(req.value("window", "main"));
  if (!view) {
    write_line(c, {{"id", id}, {"ok", false}, {"error", "no such window"}});
    return read_next(c);
  }
  std::string script = req.value("script", "");
  struct Pending {
    Connection* c;
    Json id;
  };
  // Freed by the completion callback, whether the script succeeds or fails.
  auto* p = new Pending{c, id};
  // The script's value comes back as JSON text so any value survives the trip.
  std::string body = "const __r = await (async () => {" + script + "\n})(); return JSON.stringify(__r === undefined ? null : __r);";
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* obj, GAsyncResult* r, gpointer d) {
        auto* p = static_cast<Pending*>(d);
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(obj), r, &err);
        if (!v) {
          write_line(p->c, {{"id", p->id}, {"ok", false}, {"error", err ? err->message : "failed"}});
          if (err) g_error_free(err);
        } else {
          char* s = jsc_value_to_string(v);
          // A missing or unparsable string becomes a null value rather than an error.
          Json value = Json::parse(s ? s : "null", nullptr, false);
          g_free(s);
          g_object_unref(v);
          write_line(p->c, {{"id", p->id}, {"ok", true}, {"value", value.is_discarded() ? Json() : value}});
        }
        delete p;
      },
      p);
  // The next line is read without waiting for the script, so several scripts can run at once and
  // answers may arrive out of order; clients match them by id.
  read_next(c);
}

void read_next(Connection* c) {
  g_data_input_stream_read_line_async(c->in, G_PRIORITY_DEFAULT, nullptr, on_line, c);
}

// Returning TRUE claims the connection; the extra reference keeps it alive after the signal
// returns.
gboolean on_incoming(GSocketService*, GSocketConnection* conn, GObject*, gpointer data) {
  auto* c = new Connection{G_SOCKET_CONNECTION(g_object_ref(conn)), nullptr, nullptr,
                           static_cast<TestControlDelegate*>(data)};
  c->in = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(conn)));
  c->out = g_io_stream_get_output_stream(G_IO_STREAM(conn));
  read_next(c);
  return TRUE;
}

}  // namespace

void start_test_control(TestControlDelegate* delegate) {
  const char* path = g_getenv("WEBHOST_TEST_CONTROL");
  if (!path || !*path) return;
  // A socket file left from an earlier run would make binding fail, so it is removed first.
  g_unlink(path);
  GSocketService* service = g_socket_service_new();
  GSocketAddress* addr = g_unix_socket_address_new(path);
  GError* err = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), addr, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT,
                                     nullptr, nullptr, &err)) {
    // A binding failure is only logged, and the service is still started.
    g_warning("test control: %s", err->message);
    g_error_free(err);
  }
  g_object_unref(addr);
  // Every accepted client gets the same delegate; the service is never released, so it serves
  // until the process ends.
  g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), delegate);
  g_socket_service_start(service);
}

}  // namespace webhost::gtk
