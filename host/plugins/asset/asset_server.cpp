#include "asset_server.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <thread>

#include "byte_range.h"
#include "webhost/webfiles.h"

namespace webhost::plugins {

namespace {

constexpr std::size_t kChunk = 256 * 1024;

bool same_token(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string random_token() {
  std::string out;
  static const char* hex = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    guint32 v = g_random_int();  // seeded from the system's random source
    for (int k = 0; k < 8; ++k) out += hex[(v >> (k * 4)) & 15];
  }
  return out;
}

// One response body being streamed from a file in chunks.
struct Transfer {
  int fd = -1;
  std::uint64_t offset = 0, left = 0;
  ~Transfer() {
    if (fd >= 0) ::close(fd);
  }
};

void send_next_chunk(SoupServerMessage* msg, Transfer* t) {
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  if (t->left == 0) {
    soup_message_body_complete(body);
    return;
  }
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, t->left));
  auto* buf = static_cast<char*>(g_malloc(n));
  ssize_t got = ::pread(t->fd, buf, n, static_cast<off_t>(t->offset));
  if (got <= 0) {  // the file shrank under us: end the body short, the client sees it
    g_free(buf);
    t->left = 0;
    soup_message_body_complete(body);
    return;
  }
  t->offset += static_cast<std::uint64_t>(got);
  t->left -= static_cast<std::uint64_t>(got);
  soup_message_body_append_take(body, reinterpret_cast<guchar*>(buf), static_cast<gsize>(got));
}

}  // namespace

struct AssetServer::Impl {
  GSocket* socket = nullptr;
  int port = 0;
  std::string token;
  std::string host;  // "127.0.0.1:<port>"
  std::shared_ptr<const PathScope> scope;
  std::shared_ptr<const FsBulk> bulk;
  std::string origin;
  std::thread thread;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;

  static void handle(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
    static_cast<Impl*>(self)->serve(msg);
  }

  void status(SoupServerMessage* msg, int code) {
    soup_server_message_set_status(msg, code, nullptr);
    SoupMessageHeaders* res = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(res, "Cache-Control", "no-store");
    // The page may read the refusal's status.
    if (!origin.empty()) soup_message_headers_replace(res, "Access-Control-Allow-Origin", origin.c_str());
  }

  void bulk_reply(SoupServerMessage* msg, const FsBulk::Answer& a, bool bytes) {
    soup_server_message_set_status(msg, a.status, nullptr);
    SoupMessageHeaders* res = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(res, "Cache-Control", "no-store");
    if (!origin.empty()) soup_message_headers_replace(res, "Access-Control-Allow-Origin", origin.c_str());
    if (a.status == 200 && bytes) {
      soup_server_message_set_response(msg, "application/octet-stream", SOUP_MEMORY_COPY,
                                       reinterpret_cast<const char*>(a.bytes.data()), a.bytes.size());
      return;
    }
    std::string body = a.status == 200 ? Json(a.written).dump() : Json(a.error).dump();
    soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, body.data(), body.size());
  }

  void serve_bulk(SoupServerMessage* msg, const std::string& rest) {
    std::string_view method = soup_server_message_get_method(msg);
    if (!bulk) return status(msg, SOUP_STATUS_NOT_FOUND);
    std::uint64_t rid = 0;
    if (rest.empty() || rest.size() > 10 || rest.find_first_not_of("0123456789") != std::string::npos ||
        (rid = std::stoull(rest)) > UINT32_MAX)
      return status(msg, SOUP_STATUS_NOT_FOUND);
    if (method == "GET") {
      GUri* uri = soup_server_message_get_uri(msg);
      const char* query = g_uri_get_query(uri);
      std::string q = query ? query : "";
      if (!q.starts_with("len=") || q.size() > 24 || q.find_first_not_of("0123456789", 4) != std::string::npos || q.size() == 4)
        return bulk_reply(msg, {400, {}, 0, "The slice length is missing."}, false);
      return bulk_reply(msg, bulk->read(static_cast<std::uint32_t>(rid), std::stoull(q.substr(4))), true);
    }
    if (method == "PUT") {
      SoupMessageBody* body = soup_server_message_get_request_body(msg);
      GBytes* flat = soup_message_body_flatten(body);
      gsize size = 0;
      auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(flat, &size));
      std::vector<std::uint8_t> bytes(data, data + size);
      g_bytes_unref(flat);
      return bulk_reply(msg, bulk->write(static_cast<std::uint32_t>(rid), std::move(bytes)), false);
    }
    return status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
  }

  void serve(SoupServerMessage* msg) {
    const char* method = soup_server_message_get_method(msg);
    bool head = std::string_view(method) == "HEAD";
    if (std::string_view(method) == "OPTIONS") {  // the page's preflight for a Range request
      status(msg, SOUP_STATUS_NO_CONTENT);
      SoupMessageHeaders* res = soup_server_message_get_response_headers(msg);
      soup_message_headers_replace(res, "Access-Control-Allow-Methods", "GET, HEAD, PUT");
      soup_message_headers_replace(res, "Access-Control-Allow-Headers", "Range, Content-Type");
      soup_message_headers_replace(res, "Access-Control-Max-Age", "600");
      return;
    }
    SoupMessageHeaders* req = soup_server_message_get_request_headers(msg);
    const char* host_header = soup_message_headers_get_one(req, "Host");
    if (!host_header || host_header != host) return status(msg, SOUP_STATUS_FORBIDDEN);
    // The raw path: "/<token>/<percent-encoded absolute path>".
    GUri* uri = soup_server_message_get_uri(msg);
    std::string raw = g_uri_get_path(uri);
    if (raw.size() < token.size() + 2 || raw[0] != '/' || raw[token.size() + 1] != '/' ||
        !same_token(raw.substr(1, token.size()), token))
      return status(msg, SOUP_STATUS_NOT_FOUND);
    if (raw.compare(token.size() + 2, 3, "fs/") == 0) return serve_bulk(msg, raw.substr(token.size() + 5));
    if (!head && std::string_view(method) != "GET") return status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
    std::string path = percent_decode(raw.substr(token.size() + 2));
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return status(msg, SOUP_STATUS_NOT_FOUND);
    auto checked = scope->check(path);
    if (!checked) return status(msg, SOUP_STATUS_FORBIDDEN);
    int fd = ::open(checked->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return status(msg, SOUP_STATUS_NOT_FOUND);
    auto transfer = std::make_unique<Transfer>();
    transfer->fd = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return status(msg, SOUP_STATUS_NOT_FOUND);
    std::uint64_t size = static_cast<std::uint64_t>(st.st_size);

    SoupMessageHeaders* res = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(res, "Content-Type", content_type_for(checked->filename().string()));
    soup_message_headers_replace(res, "Accept-Ranges", "bytes");
    soup_message_headers_replace(res, "Cache-Control", "no-cache");
    soup_message_headers_replace(res, "X-Content-Type-Options", "nosniff");
    soup_message_headers_replace(res, "Cross-Origin-Resource-Policy", "cross-origin");
    if (!origin.empty()) {
      soup_message_headers_replace(res, "Access-Control-Allow-Origin", origin.c_str());
      soup_message_headers_replace(res, "Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges");
    }
    const char* range_header = soup_message_headers_get_one(req, "Range");
    RangeAnswer answer = range_header ? parse_range(range_header, size) : RangeAnswer{RangeKind::Whole, {0, size ? size - 1 : 0}};
    if (answer.kind == RangeKind::Unsatisfiable) {
      soup_server_message_set_status(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE, nullptr);
      soup_message_headers_replace(res, "Content-Range", ("bytes */" + std::to_string(size)).c_str());
      return;
    }
    std::uint64_t length = size == 0 ? 0 : answer.range.length();
    if (answer.kind == RangeKind::Partial) {
      soup_server_message_set_status(msg, SOUP_STATUS_PARTIAL_CONTENT, nullptr);
      soup_message_headers_set_content_range(res, static_cast<goffset>(answer.range.first),
                                             static_cast<goffset>(answer.range.last), static_cast<goffset>(size));
    } else {
      soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    }
    soup_message_headers_set_content_length(res, static_cast<goffset>(length));
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    soup_message_body_set_accumulate(body, FALSE);
    if (head || length == 0) {
      soup_message_body_complete(body);
      return;
    }
    transfer->offset = answer.range.first;
    transfer->left = length;
    Transfer* t = transfer.release();
    g_signal_connect(msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage* m, gpointer data) {
                       send_next_chunk(m, static_cast<Transfer*>(data));
                     }),
                     t);
    g_signal_connect(msg, "finished", G_CALLBACK(+[](SoupServerMessage* m, gpointer data) {
                       g_signal_handlers_disconnect_matched(m, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, data);
                       delete static_cast<Transfer*>(data);
                     }),
                     t);
    send_next_chunk(msg, t);
  }
};

Result<std::shared_ptr<AssetServer>> AssetServer::bind() {
  GError* err = nullptr;
  GSocket* sock = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &err);
  if (!sock) {
    std::string m = err ? err->message : "unknown error";
    g_clear_error(&err);
    return fail("Couldn't open the media server's socket: " + m);
  }
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* addr = g_inet_socket_address_new(loopback, 0);
  g_object_unref(loopback);
  bool ok = g_socket_bind(sock, addr, FALSE, &err) && g_socket_listen(sock, &err);
  g_object_unref(addr);
  if (!ok) {
    std::string m = err ? err->message : "unknown error";
    g_clear_error(&err);
    g_object_unref(sock);
    return fail("Couldn't listen for media requests: " + m);
  }
  GSocketAddress* local = g_socket_get_local_address(sock, nullptr);
  int port = local ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local)) : 0;
  if (local) g_object_unref(local);
  auto server = std::shared_ptr<AssetServer>(new AssetServer());
  server->impl_ = std::make_unique<Impl>();
  server->impl_->socket = sock;
  server->impl_->port = port;
  server->impl_->token = random_token();
  server->impl_->host = "127.0.0.1:" + std::to_string(port);
  server->base_ = "http://" + server->impl_->host + "/" + server->impl_->token + "/";
  return server;
}

AssetServer::~AssetServer() {
  stop();
  if (impl_ && impl_->socket) g_object_unref(impl_->socket);
}

std::string AssetServer::url_for(const std::string& path) const {
  char* escaped = g_uri_escape_string(path.c_str(), nullptr, FALSE);
  std::string out = base_ + escaped;
  g_free(escaped);
  return out;
}

Status AssetServer::start(std::shared_ptr<const PathScope> scope, std::string allow_origin,
                          std::shared_ptr<const FsBulk> bulk) {
  if (impl_->thread.joinable()) return {};
  impl_->scope = std::move(scope);
  impl_->bulk = std::move(bulk);
  impl_->origin = std::move(allow_origin);
  std::promise<std::string> started;
  auto result = started.get_future();
  Impl* impl = impl_.get();
  impl_->thread = std::thread([impl, &started] {
    impl->context = g_main_context_new();
    g_main_context_push_thread_default(impl->context);
    SoupServer* server = soup_server_new("server-header", "", nullptr);
    soup_server_add_handler(server, nullptr, &Impl::handle, impl, nullptr);
    GError* err = nullptr;
    if (!soup_server_listen_socket(server, impl->socket, static_cast<SoupServerListenOptions>(0), &err)) {
      started.set_value(std::string("Couldn't start the media server: ") + (err ? err->message : "unknown error"));
      g_clear_error(&err);
    } else {
      impl->loop = g_main_loop_new(impl->context, FALSE);
      started.set_value("");
      g_main_loop_run(impl->loop);
      g_main_loop_unref(impl->loop);
      impl->loop = nullptr;
    }
    soup_server_disconnect(server);
    g_object_unref(server);
    g_main_context_pop_thread_default(impl->context);
    g_main_context_unref(impl->context);
    impl->context = nullptr;
  });
  std::string error = result.get();
  if (!error.empty()) {
    impl_->thread.join();
    return fail(error);
  }
  return {};
}

void AssetServer::stop() {
  if (!impl_ || !impl_->thread.joinable()) return;
  if (impl_->context)
    g_main_context_invoke(impl_->context, +[](gpointer loop) -> gboolean {
      if (loop) g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, impl_->loop);
  impl_->thread.join();
}

const char* content_type_for(const std::string& name) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {"mp4", "video/mp4"},   {"m4v", "video/mp4"},    {"mov", "video/quicktime"}, {"mkv", "video/x-matroska"},
      {"webm", "video/webm"}, {"mp3", "audio/mpeg"},   {"m4a", "audio/mp4"},       {"wav", "audio/wav"},
      {"aac", "audio/aac"},   {"ogg", "audio/ogg"},    {"oga", "audio/ogg"},       {"opus", "audio/ogg"},
      {"flac", "audio/flac"}, {"png", "image/png"},    {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},   {"webp", "image/webp"},  {"avif", "image/avif"},     {"bmp", "image/bmp"},
      {"tif", "image/tiff"},  {"tiff", "image/tiff"},  {"svg", "image/svg+xml"},   {"vtt", "text/vtt"},
      {"json", "application/json"}, {"txt", "text/plain; charset=utf-8"}, {"ts", "video/mp2t"},
  };
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "application/octet-stream";
  std::string ext = name.substr(dot + 1);
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto& [e, type] : kTypes)
    if (ext == e) return type;
  return "application/octet-stream";
}

Plugin asset_protocol() {
  Plugin p("asset");
  auto server = AssetServer::bind();
  if (!server) {
    std::string message = server.message();
    p.setup([message](App&) -> Status { return fail(message); });
    return p;
  }
  auto shared = *server;
  p.js_init_script("Object.defineProperty(window, '__webhostAssets', {value: Object.freeze({base: " +
                   Json(shared->base_url()).dump() + "}), configurable: false, writable: false});");
  p.setup([shared](App& app) -> Status {
    auto data = app.data_dir();
    if (!data) return data.error();
    auto cache = app.cache_dir();
    if (!cache) return cache.error();
    auto scope = std::make_shared<PathScope>();
    for (auto& pattern : app.config().asset_scope) scope->allow(expand_path_vars(pattern, *data, *cache));
    return shared->start(scope, app.config().scheme + "://localhost", app.state<FsBulk>());
  });
  p.on_exit([shared](App&) { shared->stop(); });
  return p;
}

}  // namespace webhost::plugins
