// A listening TCP socket on 127.0.0.1 at a free port, for the host's loopback servers.
#pragma once

#include <gio/gio.h>

#include <string>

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

}  // namespace webhost
