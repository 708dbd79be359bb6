// The app scheme: the pages from the stored web files, and the fallback command road
// (a POST to "<origin>/__webhost/ipc/<name>").
#include <cstring>

#include "app_gtk.h"
#include "webhost/webfiles.h"
#include "window_gtk.h"

namespace webhost::gtk {

namespace {

// On the app origin, the path past this prefix is the command name.
constexpr std::string_view kIpcPrefix = "/__webhost/ipc/";

using Request = GRef<WebKitURISchemeRequest>;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Answers with a memory stream over the bytes, whose length is passed as the response size,
// followed by the status and the headers.
void finish(WebKitURISchemeRequest* request, int status, const HeaderList& headers,
            GBytesRef body) {
  gsize size = g_bytes_get_size(body.get());
  auto stream = adopt(g_memory_input_stream_new_from_bytes(body.get()));
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  // Once headers are set WebKit drops the type given apart, so it goes in both.
  SoupMessageHeaders* hs = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (auto& [k, v] : headers) {
    soup_message_headers_append(hs, k.c_str(), v.c_str());
    if (k == "Content-Type") webkit_uri_scheme_response_set_content_type(response.get(), v.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), hs);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Sends the same CORS and kind headers as the loopback road; the body is copied into a new GBytes.
void finish_command(WebKitURISchemeRequest* request, const std::string& origin, const Reply& reply) {
  Encoded e = encode(reply);
  auto body = e.body();
  finish(request, e.status,
         {{"Content-Type", e.content_type},
          {"X-Ipc-Kind", e.kind_name},
          {"Access-Control-Allow-Origin", origin},
          {"Access-Control-Expose-Headers", "X-Ipc-Kind"},
          {"Cache-Control", "no-store"}},
         GBytesRef(g_bytes_new(body.data(), body.size())));
}

// Reads the whole body in 64 KiB chunks until end of stream; a read error ends it with what came
// so far, and no body gives an empty one.
Bytes read_body(WebKitURISchemeRequest* request) {
  Bytes body;
  auto in = adopt(webkit_uri_scheme_request_get_http_body(request));
  if (!in) return body;
  std::uint8_t buf[65536];
  for (;;) {
    gssize n = g_input_stream_read(in.get(), buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    body.insert(body.end(), buf, buf + n);
  }
  return body;
}

}  // namespace

void GtkApp::on_scheme(WebKitURISchemeRequest* request, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  const char* path_c = webkit_uri_scheme_request_get_path(request);
  std::string path = path_c ? path_c : "/";
  const char* uri_c = webkit_uri_scheme_request_get_uri(request);
  std::string uri = uri_c ? uri_c : "";
  std::string host_part = uri.substr(0, uri.find('/', app->config_->scheme.size() + 3));
  if (host_part != app->origin_) {
    GErrorRef err(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Unknown host."));
    webkit_uri_scheme_request_finish_error(request, err.get());
    return;
  }
  // Commands are checked before files, so no web file is served under the command prefix.
  if (path.starts_with(kIpcPrefix)) return app->serve_scheme_command(request, path);
  const Config& config = *app->config_;
  // The path passed keeps any query; an empty policy is passed as null.
  HttpResponse res = config.web_files.open
                         ? serve_web_file(config.web_files, config.policy.empty() ? nullptr : &config.policy,
                                          uri.substr(host_part.size()), app->origin_)
                         : HttpResponse{500, {{"Content-Type", "text/plain"}}, "No web files."};
  HeaderList headers(res.headers.begin(), res.headers.end());
  headers.emplace_back("X-Content-Type-Options", "nosniff");
  // The body moves to the heap and is freed by the GBytes free function when WebKit lets it go, so
  // it is not copied.
  auto* text = new std::string(std::move(res.body));
  finish(request, res.status, headers,
         GBytesRef(g_bytes_new_with_free_func(text->data(), text->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, text)));
}

void GtkApp::serve_scheme_command(WebKitURISchemeRequest* request, const std::string& path) {
  GtkWindowImpl* w = nullptr;
  // w stays null when the request has no view or the view is not one of the app's windows.
  if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) w = impl_for(view);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  auto held = share(request);
  // The answer may come from any thread; the request is held by a shared reference and answered on
  // the main thread.
  Responder respond([this, held = std::make_shared<Request>(std::move(held))](Reply r) {
    auto reply = std::make_shared<Reply>(std::move(r));
    run_on_main([this, held, reply] { finish_command(held->get(), origin_, *reply); });
  });
  // Only the application's own pages in its own windows may call commands, and only by POST.
  if (!method || std::strcmp(method, "POST") != 0) return respond.fail(kNotAppPage);
  std::map<std::string, std::string> headers;
  if (SoupMessageHeaders* hs = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, hs);
    const char *k, *v;
    while (soup_message_headers_iter_next(&it, &k, &v)) put_header(headers, k, v);
  }
  route(caller_of(w), percent_decode(path.substr(kIpcPrefix.size())), std::move(headers), read_body(request),
        std::move(respond));
}

}  // namespace webhost::gtk
