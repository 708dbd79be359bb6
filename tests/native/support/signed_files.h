// Update packages signed with keys made at test time (minisign), served by a local HTTPS
// server (openssl s_server) with a certificate made at test time too.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <sodium.h>

#include "loopback.h"

namespace test_support {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string b64(const std::string& s) {
  std::string out(sodium_base64_ENCODED_LEN(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

class SignedFiles {
 public:
  // Makes the folder with "www/" (served), "key.pub"/"key.sec", "other.pub"/"other.sec" and
  // "tls.crt"/"tls.key"; false when a tool is missing or fails.
  bool make(const std::filesystem::path& folder) {
    dir = folder;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "www");
    const auto d = dir.string();
    return run("minisign -G -W -p " + d + "/key.pub -s " + d + "/key.sec") &&
           run("minisign -G -W -p " + d + "/other.pub -s " + d + "/other.sec") &&
           run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 "
               "-addext subjectAltName=IP:127.0.0.1 -keyout " + d + "/tls.key -out " + d + "/tls.crt");
  }

  // Signs `file` with "key.sec" (or `key`), the signature beside it or at `out`.
  bool sign(const std::filesystem::path& file, const std::string& trusted_comment, const std::string& key = "key",
            const std::filesystem::path& out = {}, bool legacy = false) const {
    std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + (dir / (key + ".sec")).string() +
                      " -m " + file.string() + " -t '" + trusted_comment + "'";
    if (!out.empty()) cmd += " -x " + out.string();
    return run(cmd);
  }

  std::string public_key_b64(const std::string& key = "key") const { return b64(slurp(dir / (key + ".pub"))); }

  // Serves "www/" on a loopback port the kernel picks when the server binds (port 0); `base`
  // is its address with a trailing slash. The server names its port in its first line.
  bool serve() {
    const auto out = dir / "server.out";
    server = ::fork();
    if (server == 0) {
      if (::chdir((dir / "www").c_str()) != 0) ::_exit(127);
      int log = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(log, 1);
      ::dup2(null, 2);
      ::execlp("openssl", "openssl", "s_server", "-WWW", "-accept", "127.0.0.1:0", "-cert", (dir / "tls.crt").c_str(),
               "-key", (dir / "tls.key").c_str(), nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 400; ++i) {
      if (::waitpid(server, nullptr, WNOHANG) == server) {
        server = -1;
        return false;
      }
      const std::string text = slurp(out);
      if (auto at = text.find("ACCEPT 127.0.0.1:"); at != std::string::npos && text.find('\n', at) != std::string::npos) {
        port = std::atoi(text.c_str() + at + std::strlen("ACCEPT 127.0.0.1:"));
        base = "https://127.0.0.1:" + std::to_string(port) + "/";
        return port > 0 && accepts(port);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Ends the server and waits for it.
  void stop() {
    if (server > 0) {
      ::kill(server, SIGTERM);
      ::waitpid(server, nullptr, 0);
      server = -1;
    }
  }

  ~SignedFiles() {
    stop();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  std::filesystem::path dir;
  std::string base;
  int port = 0;
  pid_t server = -1;

 private:
  static bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }
};

}  // namespace test_support
