/*
 * Serves the loopback HTTP road. RawRoad::start binds a loopback socket, fills Impl with the host
 * string, the app origin, the handler, the file admission and the token table, then starts the
 * server with Impl::handle as its callback. Each request reaches serve, which sends "/asset/"
 * paths to serve_asset and judges every other path with judge_raw_request. Refused requests get a
 * 403 with a JSON body, preflights get CORS headers only, and accepted POSTs become a Request for
 * the handler. The message stays paused until the handler's answer is written back on the server's
 * loop context.
 */
#include "raw_road.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include "../common/router.h"
#include "asset_files.h"
#include "webhost/glib_ptr.h"
#include "webhost/loopback_server.h"
#include "webhost/webfiles.h"

namespace webhost {

namespace {

// A path equal to this prefix alone, with no command name after it, is refused in serve.
constexpr std::string_view kPrefix = "/ipc/";
constexpr std::string_view kAssetPrefix = "/asset/";

}  // namespace

// Server state; tokens points into the caller's table, which must outlive the road.
struct RawRoad::Impl {
  GRef<GSocket> socket;
  std::string host;
  std::string origin;
  Handler handler;
  FileAdmission files;
  const PageTokens* tokens = nullptr;
  LoopbackServer server;  // last: it stops first

  // libsoup hands back, as user data, the Impl pointer given to server.start.
  static void handle(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
    static_cast<Impl*>(self)->serve(msg);
  }

  // Names only the app origin; no-store keeps command replies out of any cache.
  void cors(SoupServerMessage* msg) {
    SoupMessageHeaders* res = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(res, "Access-Control-Allow-Origin", origin.c_str());
    soup_message_headers_replace(res, "Access-Control-Expose-Headers", "X-Ipc-Kind");
    soup_message_headers_replace(res, "Vary", "Origin");
    soup_message_headers_replace(res, "Cache-Control", "no-store");
  }

  // The body is copied into the message (SOUP_MEMORY_COPY), so the Encoded and its buffer may go
  // right after.
  static void finish(SoupServerMessage* msg, const Reply& reply) {
    Encoded e = encode(reply);
    soup_server_message_set_status(msg, e.status, nullptr);
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "X-Ipc-Kind", e.kind_name);
    auto body = e.body();
    soup_server_message_set_response(msg, e.content_type, SOUP_MEMORY_COPY, reinterpret_cast<const char*>(body.data()),
                                     body.size());
  }

  void serve_asset(SoupServerMessage* msg, std::string_view rest) {
    const char* remote = soup_server_message_get_remote_host(msg);
    const char* host_header = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Host");
    AssetJudgement j = judge_asset_request(soup_server_message_get_method(msg), remote ? remote : "",
                                           host_header ? host_header : "", rest, host, *tokens);
    switch (j.verdict) {
      case AssetJudgement::Verdict::Refuse: return asset_headers(msg, j.status, origin);
      // Allows GET and HEAD with Range, and lets the browser keep this answer for 600 seconds.
      case AssetJudgement::Verdict::Preflight: {
        asset_headers(msg, SOUP_STATUS_NO_CONTENT, origin);
        SoupMessageHeaders* res = soup_server_message_get_response_headers(msg);
        soup_message_headers_replace(res, "Access-Control-Allow-Methods", "GET, HEAD");
        soup_message_headers_replace(res, "Access-Control-Allow-Headers", "Range, Content-Type");
        soup_message_headers_replace(res, "Access-Control-Max-Age", "600");
        return;
      }
      case AssetJudgement::Verdict::Serve: return answer_asset(msg, j, files, origin);
    }
  }

  void serve(SoupServerMessage* msg) {
    std::string path = g_uri_get_path(soup_server_message_get_uri(msg));
    // Asset paths are decided before the command judgement, so their tokens travel in the path
    // rather than in the X-Ipc-Token header.
    if (path.starts_with(kAssetPrefix)) return serve_asset(msg, std::string_view(path).substr(kAssetPrefix.size()));
    SoupMessageHeaders* req = soup_server_message_get_request_headers(msg);
    auto header = [req](const char* name) {
      const char* v = soup_message_headers_get_one(req, name);
      return std::string_view(v ? v : "");
    };
    const char* remote = soup_server_message_get_remote_host(msg);
    RawRequestFacts facts{soup_server_message_get_method(msg), remote ? remote : "", header("Host"), header("Origin"),
                          header("X-Ipc-Token")};
    RawJudgement j = judge_raw_request(facts, host, origin, *tokens);
    // A refusal, a path outside "/ipc/", or "/ipc/" with no name all get the same 403 and body.
    if (j.verdict == RawVerdict::Refuse || !path.starts_with(kPrefix) || path.size() == kPrefix.size()) {
      // Only the application's own pages may read why.
      if (facts.origin == origin) cors(msg);
      soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
      std::string body = json_text(Json(kNotAppPage));
      soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, body.data(), body.size());
      return;
    }
    cors(msg);
    // The requested headers are echoed back; when none are named, the default list is sent.
    if (j.verdict == RawVerdict::Preflight) {
      SoupMessageHeaders* res = soup_server_message_get_response_headers(msg);
      soup_server_message_set_status(msg, SOUP_STATUS_NO_CONTENT, nullptr);
      soup_message_headers_replace(res, "Access-Control-Allow-Methods", "POST");
      std::string_view asked = header("Access-Control-Request-Headers");
      soup_message_headers_replace(res, "Access-Control-Allow-Headers",
                                   asked.empty() ? "Content-Type, X-Ipc-Token" : std::string(asked).c_str());
      soup_message_headers_replace(res, "Access-Control-Max-Age", "600");
      return;
    }
    Request call;
    // Here the verdict is neither Refuse nor Preflight, and the caller it names is moved into the
    // request.
    call.caller = std::move(*j.caller);
    // The name is the path past "/ipc/", percent-decoded.
    call.command = percent_decode(path.substr(kPrefix.size()));
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, req);
    const char *k, *v;
    while (soup_message_headers_iter_next(&it, &k, &v)) put_header(call.headers, k, v);
    // The caller was already found from the token, so handlers never see it.
    call.headers.erase("x-ipc-token");
    GBytesRef flat(soup_message_body_flatten(soup_server_message_get_request_body(msg)));
    gsize size = 0;
    auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(flat.get(), &size));
    // An empty body leaves call.body empty without reading data.
    if (size) call.body.assign(data, data + size);

    // The answer may come from any thread; it is written out on this road's thread.
    soup_server_message_pause(msg);
    struct Pending {
      GRef<SoupServerMessage> msg;
      GMainContextRef context;
    };
    // Pending holds a reference on the message and on the server loop's context, so both outlive
    // serve while the answer is outstanding.
    auto pending = std::make_shared<Pending>(Pending{share(msg), GMainContextRef(g_main_context_ref(server.loop_context()))});
    handler(std::move(call), [pending](Reply reply) mutable {
      struct Job {
        std::shared_ptr<Pending> pending;
        Reply reply;
      };
      // The message is let go on this road's thread only.
      GMainContext* context = pending->context.get();
      // The Job owns the pending state and the reply; the destroy notify deletes it once the
      // callback has run.
      auto* job = new Job{std::move(pending), std::move(reply)};
      // GLib runs the write at once when already on that context's thread, otherwise it is queued
      // there.
      g_main_context_invoke_full(
          context, G_PRIORITY_DEFAULT,
          +[](gpointer p) -> gboolean {
            auto* j = static_cast<Job*>(p);
            finish(j->pending->msg.get(), j->reply);
            // Unpausing only after finish lets libsoup send the completed response.
            soup_server_message_unpause(j->pending->msg.get());
            return G_SOURCE_REMOVE;
          },
          job, +[](gpointer p) { delete static_cast<Job*>(p); });
    });
  }
};

Result<std::unique_ptr<RawRoad>> RawRoad::start(std::string app_origin, const PageTokens& tokens, Handler handler,
                                                FileAdmission files) {
  // On failure nothing has been built yet and the error is returned as is.
  auto listening = listen_on_loopback("commands on the loopback address");
  if (!listening) return listening.error();
  int port = listening->port;

  std::unique_ptr<RawRoad> road(new RawRoad());
  road->impl_ = std::make_unique<Impl>();
  Impl* impl = road->impl_.get();
  impl->socket = std::move(listening->socket);
  // This string is both the base address and the Host value the judgements expect.
  impl->host = "127.0.0.1:" + std::to_string(port);
  impl->origin = std::move(app_origin);
  impl->handler = std::move(handler);
  impl->files = std::move(files);
  impl->tokens = &tokens;
  road->base_ = "http://" + impl->host + std::string(kPrefix);

  // impl is owned by the road, so the pointer given as user data stays valid while the server
  // runs.
  if (Status s = impl->server.start(impl->socket.get(), &Impl::handle, impl, "command server"); !s) return s.error();
  return road;
}

// Defaulted here, where Impl is complete, so unique_ptr can destroy it.
RawRoad::~RawRoad() = default;

std::string RawRoad::asset_base(const std::string& token) const {
  return "http://" + impl_->host + std::string(kAssetPrefix) + token + "/";
}

}  // namespace webhost
