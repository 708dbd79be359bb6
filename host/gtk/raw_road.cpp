#include "raw_road.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <sys/random.h>

#include <future>
#include <thread>

#include "webhost/webfiles.h"

namespace webhost {

namespace {

constexpr std::string_view kPrefix = "/ipc/";
constexpr const char* kRefusal = "Commands can only be called from the application's own pages.";

}  // namespace

bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string random_token() {
  unsigned char raw[32];
  std::size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::string RawTokens::mint(const std::string& label, std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  for (auto& [token, caller] : by_token_)
    if (caller.label == label && caller.generation == generation) return token;
  // An older page of the window is gone: its token goes with it.
  std::erase_if(by_token_, [&](const auto& e) { return e.second.label == label; });
  std::string token = random_token();
  by_token_.emplace(token, RawCaller{label, generation});
  return token;
}

void RawTokens::revoke(const std::string& label) {
  std::lock_guard lock(mutex_);
  std::erase_if(by_token_, [&](const auto& e) { return e.second.label == label; });
}

std::optional<RawCaller> RawTokens::find(std::string_view token) const {
  std::lock_guard lock(mutex_);
  std::optional<RawCaller> found;
  // Every entry is compared in full so the time taken says nothing about the token.
  for (auto& [t, caller] : by_token_)
    if (same_text(t, token)) found = caller;
  return found;
}

RawJudgement judge_raw_request(const RawRequestFacts& f, std::string_view expected_host, std::string_view app_origin,
                               const RawTokens& tokens) {
  RawJudgement refuse{};
  if (f.remote != "127.0.0.1" || f.host != expected_host || f.origin != app_origin) return refuse;
  if (f.method == "OPTIONS") return {RawVerdict::Preflight, std::nullopt};
  if (f.method != "POST" || f.token.empty()) return refuse;
  auto caller = tokens.find(f.token);
  if (!caller) return refuse;
  return {RawVerdict::Call, std::move(caller)};
}

struct RawRoad::Impl {
  GSocket* socket = nullptr;
  std::string host;
  std::string origin;
  Handler handler;
  RawTokens* tokens = nullptr;
  std::thread thread;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;

  static void handle(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
    static_cast<Impl*>(self)->serve(msg);
  }

  void cors(SoupServerMessage* msg) {
    SoupMessageHeaders* res = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(res, "Access-Control-Allow-Origin", origin.c_str());
    soup_message_headers_replace(res, "Access-Control-Expose-Headers", "X-Ipc-Kind");
    soup_message_headers_replace(res, "Vary", "Origin");
    soup_message_headers_replace(res, "Cache-Control", "no-store");
  }

  static void finish(SoupServerMessage* msg, const Reply& reply) {
    std::string kind = reply.kind == Reply::Kind::Bytes ? "bytes" : "json";
    soup_server_message_set_status(msg, reply.is_error() ? 400 : 200, nullptr);
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "X-Ipc-Kind", kind.c_str());
    if (reply.kind == Reply::Kind::Bytes) {
      soup_server_message_set_response(msg, "application/octet-stream", SOUP_MEMORY_COPY,
                                       reinterpret_cast<const char*>(reply.bytes.data()), reply.bytes.size());
      return;
    }
    std::string body = reply.json.dump(-1, ' ', false, Json::error_handler_t::replace);
    soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, body.data(), body.size());
  }

  void serve(SoupServerMessage* msg) {
    SoupMessageHeaders* req = soup_server_message_get_request_headers(msg);
    auto header = [req](const char* name) {
      const char* v = soup_message_headers_get_one(req, name);
      return std::string_view(v ? v : "");
    };
    const char* remote = soup_server_message_get_remote_host(msg);
    RawRequestFacts facts{soup_server_message_get_method(msg), remote ? remote : "", header("Host"), header("Origin"),
                          header("X-Ipc-Token")};
    RawJudgement j = judge_raw_request(facts, host, origin, *tokens);
    std::string path = g_uri_get_path(soup_server_message_get_uri(msg));
    if (j.verdict == RawVerdict::Refuse || !path.starts_with(kPrefix) || path.size() == kPrefix.size()) {
      // Only the application's own pages may read why.
      if (facts.origin == origin) cors(msg);
      soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
      std::string body = Json(kRefusal).dump();
      soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, body.data(), body.size());
      return;
    }
    cors(msg);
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
    call.caller = std::move(*j.caller);
    call.command = percent_decode(path.substr(kPrefix.size()));
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, req);
    const char *k, *v;
    while (soup_message_headers_iter_next(&it, &k, &v)) {
      std::string key = k;
      for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (key == "x-ipc-token") continue;
      call.headers[key] = v;
    }
    GBytes* flat = soup_message_body_flatten(soup_server_message_get_request_body(msg));
    gsize size = 0;
    auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(flat, &size));
    if (size) call.body.assign(data, data + size);
    g_bytes_unref(flat);

    // The answer may come from any thread; it is written out on this road's thread.
    g_object_ref(msg);
    soup_server_message_pause(msg);
    g_main_context_ref(context);
    struct Pending {
      SoupServerMessage* msg;
      GMainContext* context;
      ~Pending() {
        g_object_unref(msg);
        g_main_context_unref(context);
      }
    };
    std::shared_ptr<Pending> pending(new Pending{msg, context});
    handler(std::move(call), [pending](Reply reply) mutable {
      struct Job {
        std::shared_ptr<Pending> pending;
        Reply reply;
      };
      // The message is let go on this road's thread only.
      GMainContext* context = pending->context;
      auto* job = new Job{std::move(pending), std::move(reply)};
      g_main_context_invoke_full(
          context, G_PRIORITY_DEFAULT,
          +[](gpointer p) -> gboolean {
            auto* j = static_cast<Job*>(p);
            finish(j->pending->msg, j->reply);
            soup_server_message_unpause(j->pending->msg);
            return G_SOURCE_REMOVE;
          },
          job, +[](gpointer p) { delete static_cast<Job*>(p); });
    });
  }
};

Result<std::unique_ptr<RawRoad>> RawRoad::start(std::string app_origin, Handler handler) {
  GError* err = nullptr;
  GSocket* sock = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &err);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* addr = g_inet_socket_address_new(loopback, 0);
  g_object_unref(loopback);
  bool ok = sock && g_socket_bind(sock, addr, FALSE, &err) && g_socket_listen(sock, &err);
  g_object_unref(addr);
  if (!ok) {
    std::string m = err ? err->message : "unknown error";
    g_clear_error(&err);
    if (sock) g_object_unref(sock);
    return fail("Couldn't listen for commands on the loopback address: " + m);
  }
  GSocketAddress* local = g_socket_get_local_address(sock, nullptr);
  int port = local ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local)) : 0;
  if (local) g_object_unref(local);

  std::unique_ptr<RawRoad> road(new RawRoad());
  road->impl_ = std::make_unique<Impl>();
  Impl* impl = road->impl_.get();
  impl->socket = sock;
  impl->host = "127.0.0.1:" + std::to_string(port);
  impl->origin = std::move(app_origin);
  impl->handler = std::move(handler);
  impl->tokens = &road->tokens_;
  road->base_ = "http://" + impl->host + std::string(kPrefix);

  std::promise<std::string> started;
  auto result = started.get_future();
  impl->context = g_main_context_new();
  impl->loop = g_main_loop_new(impl->context, FALSE);
  impl->thread = std::thread([impl, &started] {
    g_main_context_push_thread_default(impl->context);
    SoupServer* server = soup_server_new("server-header", "", nullptr);
    soup_server_add_handler(server, nullptr, &Impl::handle, impl, nullptr);
    GError* e = nullptr;
    if (!soup_server_listen_socket(server, impl->socket, static_cast<SoupServerListenOptions>(0), &e)) {
      started.set_value(std::string("Couldn't start the command server: ") + (e ? e->message : "unknown error"));
      g_clear_error(&e);
    } else {
      started.set_value("");
      g_main_loop_run(impl->loop);
    }
    soup_server_disconnect(server);
    g_object_unref(server);
    g_main_context_pop_thread_default(impl->context);
  });
  std::string error = result.get();
  if (!error.empty()) {
    impl->thread.join();
    return fail(error);
  }
  return road;
}

RawRoad::~RawRoad() {
  if (!impl_) return;
  if (impl_->thread.joinable()) {
    g_main_context_invoke(impl_->context, +[](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, impl_->loop);
    impl_->thread.join();
  }
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
  if (impl_->socket) g_object_unref(impl_->socket);
}

}  // namespace webhost
