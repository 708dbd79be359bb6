// A small HTTPS server on 127.0.0.1 for the model store's tests, with a CA and a server
// certificate that the tests make with openssl.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testhttps {

// A request as the server parsed it: `path` is the text between the first two spaces of the
// request line, and a header name that repeats keeps only its last value.
struct Request {
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
};

// What a handler returns. `serve` writes the status line, `Connection: close`, an optional
// Content-Length, then these headers in order, then the body.
struct Response {
  Response(int s = 200, std::vector<std::pair<std::string, std::string>> h = {}, std::string b = {})
      : status(s), headers(std::move(h)), body(std::move(b)) {}
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool content_length = true;  // false: the body ends with the connection
  // Called after each 64 KiB piece with the bytes sent so far; may block.
  std::function<void(std::size_t)> after_piece;
};

// Writes ca.pem, server.pem and server.key into `dir`; returns false when openssl fails.
inline bool make_certificates(const std::filesystem::path& dir) {
  const std::string d = dir.string();
  const std::string cmd =
      "cd '" + d + "' && "
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=TestCA -keyout ca.key -out ca.pem >/dev/null 2>&1 && "
      "openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout server.key -out server.csr >/dev/null 2>&1 && "
      "printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > ext.cnf && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf "
      "-out server.pem >/dev/null 2>&1";
  // `std::system` returns 0 only when the shell's last command exited with status 0.
  return std::system(cmd.c_str()) == 0;
}

// A listening TCP socket on 127.0.0.1 at a free port; -1 when it can't be made.
inline int listen_loopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // `sin_port` stays 0 from the value-initialisation, so bind picks a free port. `getsockname`
  // then reads that port back into `port`.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 16);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

class Server {
 public:
  using Handler = std::function<Response(const Request&)>;

  // `thread_` is started last because `accept_loop` reads `fd_` and `ctx_`. Since the socket is
  // already listening, `base()` is usable as soon as the constructor returns.
  Server(const std::filesystem::path& cert_dir, Handler handler) : handler_(std::move(handler)) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx_, (cert_dir / "server.pem").c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, (cert_dir / "server.key").c_str(), SSL_FILETYPE_PEM);
    fd_ = listen_loopback(port_);
    thread_ = std::thread([this] { accept_loop(); });
  }

  // The accept thread is joined before the workers because it is the only code that adds to
  // `workers_`. Joining the workers waits for every connection to finish, including any that are
  // blocked in `after_piece`.
  ~Server() {
    stop_ = true;
    thread_.join();
    for (auto& t : workers_) t.join();
    ::close(fd_);
    SSL_CTX_free(ctx_);
  }

  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_.load(); }
  // Returns a copy taken under `mutex_` because worker threads append to `seen_` concurrently.
  std::vector<Request> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  // Polling with a 50 ms timeout, instead of blocking in accept, lets the loop notice `stop_`
  // within about 50 ms. Each connection gets its own thread, so a response held up in
  // `after_piece` does not delay other clients.
  void accept_loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // `workers_` is guarded by the same mutex as `seen_`.
      std::lock_guard lock(mutex_);
      workers_.emplace_back([this, c] { serve(c); });
    }
  }

  // Serves exactly one request per connection: handshake, read the head, parse, record, call the
  // handler, write the response, shut down. Any request body is never read.
  void serve(int c) {
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, c);
    if (SSL_accept(ssl) == 1) {
      std::string head;
      char buf[4096];
      // Reads until the blank line that ends the head. An error or early close leaves a partial
      // head, which is still parsed.
      while (head.find("\r\n\r\n") == std::string::npos) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      Request req;
      // For example, with "GET /m.bin HTTP/1.1" sp1 is 3 and sp2 is 10, so the path is the 6
      // characters from index 4, "/m.bin".
      auto sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
      if (sp1 != std::string::npos && sp2 != std::string::npos) req.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
      std::size_t at = head.find("\r\n");
      while (at != std::string::npos) {
        auto next = head.find("\r\n", at + 2);
        // The loop stops at the empty line that ends the head (two CRLFs in a row) or when no
        // further CRLF exists.
        if (next == std::string::npos || next == at + 2) break;
        std::string line = head.substr(at + 2, next - at - 2);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
          std::string name = line.substr(0, colon);
          for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          std::string value = line.substr(colon + 1);
          while (!value.empty() && value[0] == ' ') value.erase(0, 1);
          req.headers[name] = value;
        }
        at = next;
      }
      // The request is counted and recorded before the handler runs, so a test can see it even
      // while the handler blocks.
      ++requests_;
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(req);
      }
      Response res = handler_(req);
      std::string out = "HTTP/1.1 " + std::to_string(res.status) + " X\r\nConnection: close\r\n";
      // Without Content-Length, the client learns where the body ends only when the connection
      // closes.
      if (res.content_length) out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
      for (auto& [k, v] : res.headers) out += k + ": " + v + "\r\n";
      out += "\r\n";
      bool ok = SSL_write(ssl, out.data(), static_cast<int>(out.size())) > 0;
      std::size_t sent = 0;
      while (ok && sent < res.body.size()) {
        // For example, a 150,000-byte body is written as 65,536, 65,536 and 18,928 bytes, and
        // `after_piece` receives 65,536, 131,072 and 150,000. The loop stops after the first
        // failed write.
        const std::size_t n = std::min<std::size_t>(65536, res.body.size() - sent);
        ok = SSL_write(ssl, res.body.data() + sent, static_cast<int>(n)) > 0;
        sent += n;
        if (res.after_piece) res.after_piece(sent);
      }
      // Sends the TLS close_notify before the socket is closed.
      SSL_shutdown(ssl);
    }
    // Runs whether or not the handshake succeeded.
    SSL_free(ssl);
    ::close(c);
  }

  Handler handler_;
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<Request> seen_;
};

}  // namespace testhttps
