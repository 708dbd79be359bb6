// The baseline for start-up: a bare WebKitGTK window loading the same page, served from the
// built web files through the simplest custom scheme (module scripts need a real origin),
// ending the process once the page has mounted and painted a frame.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <string>

namespace {

std::string root;

const char* mime_of(const std::string& path) {
  struct Type {
    const char* ext;
    const char* mime;
  };
  static const Type types[] = {{".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"},
                               {".svg", "image/svg+xml"}, {".png", "image/png"}, {".json", "application/json"},
                               {".woff2", "font/woff2"}, {".wasm", "application/wasm"}};
  for (const auto& t : types)
    if (path.size() >= std::string(t.ext).size() && path.ends_with(t.ext)) return t.mime;
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/" || path.find('.') == std::string::npos) path = "/index.html";
  gchar* data = nullptr;
  gsize size = 0;
  if (path.find("..") != std::string::npos || !g_file_get_contents((root + path).c_str(), &data, &size, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), mime_of(path));
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  root = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(ucm, "shown");
  // Done when the page has mounted into its element and a frame has been drawn after it.
  WebKitUserScript* s = webkit_user_script_new(
      "new MutationObserver((_, o) => { const app = document.getElementById('app');"
      " if (app && app.firstElementChild) { o.disconnect();"
      " requestAnimationFrame(() => window.webkit.messageHandlers.shown.postMessage(1)); } })"
      ".observe(document, { childList: true, subtree: true });",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, s);
  g_signal_connect(ucm, "script-message-received::shown", G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
                     gdk_display_sync(gdk_display_get_default());
                     _exit(0);
                   }), nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/");
  // A page that never mounts must not hang the benchmark.
  g_timeout_add_seconds(60, +[](gpointer) -> gboolean { _exit(3); }, nullptr);
  gtk_main();
  return 1;
}
