/*
 * Serves files from a path scope over a loopback HTTP server so pages can load and seek local
 * media. AssetServer::bind opens the socket and draws the token, start hands the scope and allowed
 * origin to Impl and begins serving, and Impl::serve answers each request in turn: preflight, Host
 * and token checks, scope check, then headers and a streamed body. Bodies go out in chunks through
 * Transfer and send_next_chunk, driven by libsoup's wrote-chunk signal until the range is used up.
 * The asset plugin binds when it is created, starts the server in setup and stops it on exit.
 */
#include "asset_server.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "byte_range.h"
#include "webhost/glib_ptr.h"
#include "webhost/loopback_server.h"
#include "webhost/secrets.h"
#include "webhost/webfiles.h"

namespace webhost::plugins {

namespace {

// Most bytes read and appended per chunk; a 600 KiB range goes out as 256, 256 and 88 KiB, each
// read only after the previous one is written, so memory stays near one chunk per response.
constexpr std::size_t kChunk = 256 * 1024;

// One response body being streamed from a file in chunks.
struct Transfer {
  // Owned by the Transfer from the moment serve stores it, so every early return after that closes
  // it through the destructor.
  int fd = -1;
  // offset is the next file position to read and left the bytes still owed to the client; both
  // move by what each pread returns.
  std::uint64_t offset = 0, left = 0;
  ~Transfer() {
    if (fd >= 0) ::close(fd);
  }
};

// Called once by serve for the first chunk and then on each wrote-chunk signal; when nothing is
// left it completes the body, which lets libsoup finish the message and fire finished, where the
// Transfer is deleted.
void send_next_chunk(SoupServerMessage* msg, Transfer* t) {
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  if (t->left == 0) {
    soup_message_body_complete(body);
    return;
  }
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, t->left));
  GChars buf(static_cast<gchar*>(g_malloc(n)));
  // pread at an explicit offset leaves the descriptor's own position unused, and a short read
  // advances offset and left only by what came back, so the next chunk picks up there.
  ssize_t got = ::pread(t->fd, buf.get(), n, static_cast<off_t>(t->offset));
  if (got <= 0) {  // the file shrank under us: end the body short, the client sees it
    t->left = 0;
    soup_message_body_complete(body);
    return;
  }
  t->offset += static_cast<std::uint64_t>(got);
  t->left -= static_cast<std::uint64_t>(got);
  // append_take hands the buffer to the body, so the GChars releases it rather than freeing it.
  soup_message_body_append_take(body, reinterpret_cast<guchar*>(buf.release()), static_cast<gsize>(got));
}

}  // namespace

// Holds the listening socket, the address parts and what start supplies: scope and origin are
// filled in by start and only read by serve.
struct AssetServer::Impl {
  GRef<GSocket> socket;
  int port = 0;
  std::string token;
  std::string host;  // "127.0.0.1:<port>"
  std::shared_ptr<const PathScope> scope;
  std::string origin;
  LoopbackServer server;  // last: it stops first

  // The libsoup callback; self is the Impl passed to LoopbackServer::start.
  static void handle(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
    static_cast<Impl*>(self)->serve(msg);
  }

  // Sets a refusal or empty-body status; no-store keeps such answers out of caches, while file
  // responses get no-cache instead.
  void status(SoupServerMessage* msg, int code) {
    soup_server_message_set_status(msg, code, nullptr);
    SoupMessageHeaders* res = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(res, "Cache-Control", "no-store");
    // The page may read the refusal's status.
    if (!origin.empty()) soup_message_headers_replace(res, "Access-Control-Allow-Origin", origin.c_str());
  }

  void serve(SoupServerMessage* msg) {
    const char* method = soup_server_message_get_method(msg);
    bool head = std::string_view(method) == "HEAD";
    // Answered before the Host and token checks, with 204 and the allowed methods and headers
    // cached for 600 seconds.
    if (std::string_view(method) == "OPTIONS") {  // the page's preflight for a Range request
      status(msg, SOUP_STATUS_NO_CONTENT);
      SoupMessageHeaders* res = soup_server_message_get_response_headers(msg);
      soup_message_headers_replace(res, "Access-Control-Allow-Methods", "GET, HEAD");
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
    // With token "abc" the path must begin "/abc/": the length test keeps raw[token.size() + 1] in
    // range, and a wrong or absent token answers 404 before the method is even looked at.
    if (raw.size() < token.size() + 2 || raw[0] != '/' || raw[token.size() + 1] != '/' ||
        !same_text(raw.substr(1, token.size()), token))
      return status(msg, SOUP_STATUS_NOT_FOUND);
    if (!head && std::string_view(method) != "GET") return status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
    // Decodes what url_for escaped, e.g. "%2Fhome%2Fa%20b.mp4" back to "/home/a b.mp4"; only
    // absolute paths without NUL bytes go on to the scope check.
    std::string path = percent_decode(raw.substr(token.size() + 2));
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return status(msg, SOUP_STATUS_NOT_FOUND);
    // The scope's answer is the path actually opened, so the file served is the one it admitted.
    auto checked = scope->check(path);
    if (!checked) return status(msg, SOUP_STATUS_FORBIDDEN);
    int fd = ::open(checked->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return status(msg, SOUP_STATUS_NOT_FOUND);
    auto transfer = std::make_unique<Transfer>();
    transfer->fd = fd;
    struct stat st {};
    // Only regular files are served; directories and devices answer 404 like missing files.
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
    // Without a Range header the whole file is sent as range 0 to size-1; an empty file gets {0,
    // 0}, which is why length is forced to 0 below rather than taken from the range.
    RangeAnswer answer = range_header ? parse_range(range_header, size) : RangeAnswer{RangeKind::Whole, {0, size ? size - 1 : 0}};
    if (answer.kind == RangeKind::Unsatisfiable) {
      soup_server_message_set_status(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE, nullptr);
      soup_message_headers_replace(res, "Content-Range", ("bytes */" + std::to_string(size)).c_str());
      return;
    }
    std::uint64_t length = size == 0 ? 0 : answer.range.length();
    // When parse_range answers Partial with, say, first 100 and last 199 on a 1000-byte file, the
    // status is 206 and Content-Range reads "bytes 100-199/1000".
    if (answer.kind == RangeKind::Partial) {
      soup_server_message_set_status(msg, SOUP_STATUS_PARTIAL_CONTENT, nullptr);
      soup_message_headers_set_content_range(res, static_cast<goffset>(answer.range.first),
                                             static_cast<goffset>(answer.range.last), static_cast<goffset>(size));
    } else {
      soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    }
    soup_message_headers_set_content_length(res, static_cast<goffset>(length));
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    // With accumulation off each appended chunk is written and dropped instead of the whole body
    // being kept in memory.
    soup_message_body_set_accumulate(body, FALSE);
    // HEAD gets the same headers and Content-Length as GET but an empty, completed body.
    if (head || length == 0) {
      soup_message_body_complete(body);
      return;
    }
    transfer->offset = answer.range.first;
    transfer->left = length;
    // From here the Transfer belongs to the signal handlers and is freed in the finished handler.
    Transfer* t = transfer.release();
    g_signal_connect(msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage* m, gpointer data) {
                       send_next_chunk(m, static_cast<Transfer*>(data));
                     }),
                     t);
    g_signal_connect(msg, "finished", G_CALLBACK(+[](SoupServerMessage* m, gpointer data) {
                       // Disconnects both handlers carrying this Transfer before freeing it, so no
                       // later wrote-chunk can reach freed memory.
                       g_signal_handlers_disconnect_matched(m, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, data);
                       delete static_cast<Transfer*>(data);
                     }),
                     t);
    send_next_chunk(msg, t);
  }
};

// Returns the listener's or token's error and builds nothing; the token goes into base_ and every
// served path must start with it.
Result<std::shared_ptr<AssetServer>> AssetServer::bind() {
  auto listening = listen_on_loopback("media requests");
  if (!listening) return listening.error();
  auto token = random_token();
  if (!token) return token.error();
  auto server = std::shared_ptr<AssetServer>(new AssetServer());
  server->impl_ = std::make_unique<Impl>();
  server->impl_->socket = std::move(listening->socket);
  server->impl_->port = listening->port;
  server->impl_->token = std::move(*token);
  server->impl_->host = "127.0.0.1:" + std::to_string(listening->port);
  server->base_ = "http://" + server->impl_->host + "/" + server->impl_->token + "/";
  return server;
}

// Stops serving before impl_ is destroyed.
AssetServer::~AssetServer() { stop(); }

std::string AssetServer::url_for(const std::string& path) const {
  // With no reserved characters allowed, '/' is escaped too, so "/home/a b.mp4" becomes the single
  // segment "%2Fhome%2Fa%20b.mp4" after the base.
  GChars escaped(g_uri_escape_string(path.c_str(), nullptr, FALSE));
  return base_ + escaped.get();
}

// Needs a successful bind first; scope and origin are stored before the server starts so the
// handler never sees them unset.
Status AssetServer::start(std::shared_ptr<const PathScope> scope, std::string allow_origin) {
  impl_->scope = std::move(scope);
  impl_->origin = std::move(allow_origin);
  return impl_->server.start(impl_->socket.get(), &Impl::handle, impl_.get(), "media server");
}

void AssetServer::stop() {
  if (impl_) impl_->server.stop();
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
  // Only the last extension counts, and a name whose only dot is its first character has none:
  // "Clip.MP4" gives "mp4" and video/mp4, while ".mp4" and "notes" give application/octet-stream.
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
  // A failed bind still yields a plugin; its setup returns the bind's message, so the failure
  // surfaces when the app starts.
  if (!server) {
    std::string message = server.message();
    p.setup([message](App&) -> Status { return fail(message); });
    return p;
  }
  auto shared = *server;
  // Defines window.__webhostAssets as a frozen, non-writable, non-configurable object holding the
  // base address, JSON-encoded into the script.
  p.js_init_script("Object.defineProperty(window, '__webhostAssets', {value: Object.freeze({base: " +
                   Json(shared->base_url()).dump() + "}), configurable: false, writable: false});");
  p.setup([shared](App& app) -> Status {
    auto data = app.data_dir();
    if (!data) return data.error();
    auto cache = app.cache_dir();
    if (!cache) return cache.error();
    auto scope = std::make_shared<PathScope>();
    // Each configured pattern has its path variables expanded with the data and cache folders; the
    // allowed origin is the app's scheme with host localhost.
    for (auto& pattern : app.config().asset_scope) scope->allow(expand_path_vars(pattern, *data, *cache));
    return shared->start(scope, app.config().scheme + "://localhost");
  });
  p.on_exit([shared](App&) { shared->stop(); });
  return p;
}

}  // namespace webhost::plugins
