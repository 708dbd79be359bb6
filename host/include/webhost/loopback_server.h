// The host's loopback HTTP servers: a listening socket on 127.0.0.1 at a free port, and a
// libsoup server serving it on a thread and main context of its own.
#pragma once

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <future>
#include <string>
#include <thread>

#include "webhost/glib_ptr.h"
#include "webhost/result.h"

namespace webhost {

struct LoopbackSocket {
  GRef<GSocket> socket;
  int port = 0;
};

// `what` names the server in the error ("Couldn't listen for <what>: …").
inline Result<LoopbackSocket> listen_on_loopback(const std::string& what) {
  GErrorHolder err;
  auto sock = adopt(g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, err.out()));
  auto loopback = adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  auto addr = adopt(g_inet_socket_address_new(loopback.get(), 0));
  if (!sock || !g_socket_bind(sock.get(), addr.get(), FALSE, err.out()) || !g_socket_listen(sock.get(), err.out()))
    return fail("Couldn't listen for " + what + ": " + err.message());
  auto local = adopt(g_socket_get_local_address(sock.get(), nullptr));
  int port = local ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local.get())) : 0;
  return LoopbackSocket{std::move(sock), port};
}

class LoopbackServer {
 public:
  LoopbackServer() = default;
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer() { stop(); }

  // Serves `socket` with `handler` on a new thread; returns once it listens (or could not).
  Status start(GSocket* socket, SoupServerCallback handler, gpointer user, const std::string& what) {
    if (thread_.joinable()) return {};
    std::promise<std::string> started;
    auto result = started.get_future();
    context_.reset(g_main_context_new());
    loop_.reset(g_main_loop_new(context_.get(), FALSE));
    thread_ = std::thread([this, socket, handler, user, what, &started] {
      g_main_context_push_thread_default(context_.get());
      {
        auto server = adopt(soup_server_new("server-header", "", nullptr));
        soup_server_add_handler(server.get(), nullptr, handler, user, nullptr);
        GErrorHolder err;
        if (!soup_server_listen_socket(server.get(), socket, static_cast<SoupServerListenOptions>(0), err.out())) {
          started.set_value("Couldn't start the " + what + ": " + err.message());
        } else {
          started.set_value("");
          g_main_loop_run(loop_.get());
        }
        soup_server_disconnect(server.get());
      }
      g_main_context_pop_thread_default(context_.get());
    });
    std::string error = result.get();
    if (error.empty()) return {};
    thread_.join();
    return fail(error);
  }

  void stop() {
    if (!thread_.joinable()) return;
    g_main_context_invoke(loop_context(), +[](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_.get());
    thread_.join();
  }

  // The server thread's context, where answers given on other threads are written out.
  GMainContext* loop_context() const { return context_.get(); }

 private:
  GMainContextRef context_;
  GMainLoopRef loop_;
  std::thread thread_;
};

}  // namespace webhost
