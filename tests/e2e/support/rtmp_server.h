// nginx-rtmp on a loopback port for real-app tests and benches: "live" records every stream
// it receives; "refusing" asks nginx's own HTTP side whether to accept a publish, which answers
// 403, as a platform does to a wrong key.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../../native/support/loopback.h"

// Passed to posix_spawn, so nginx runs with the test's environment.
extern char** environ;

namespace e2e {

namespace fs = std::filesystem;

class RtmpServer {
 public:
  // Makes up to five attempts, each with two fresh ports, because a port found free can be taken
  // before nginx binds it. ready() tells whether any attempt got both ports accepting.
  explicit RtmpServer(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir / "rec");
    for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
      port_ = test_support::free_port();
      int http = test_support::free_port();
      // With daemon and master_process off, nginx stays the single spawned process, so stop's
      // SIGKILL on pid_ ends it.
      std::ofstream(dir / "nginx.conf")
          << "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
             "daemon off;\nmaster_process off;\nuser root;\n"
          << "pid " << (dir / "nginx.pid").string() << ";\n"
          << "error_log " << (dir / "error.log").string() << " info;\n"
          << "events { worker_connections 64; }\n"
          << "http { access_log off; client_body_temp_path " << (dir / "body").string() << "; server { listen 127.0.0.1:"
          << http << "; location / { return 403; } } }\n"
          << "rtmp { server { listen 127.0.0.1:" << port_ << ";\n"
          << "  application live { live on; record all; record_unique off; record_path " << (dir / "rec").string() << "; }\n"
          << "  application refusing { live on; on_publish http://127.0.0.1:" << http << "/publish; } } }\n";
      std::string conf = (dir / "nginx.conf").string(), prefix = dir.string(), early = (dir / "early.log").string();
      const char* argv[] = {"/usr/sbin/nginx", "-p", prefix.c_str(), "-c", conf.c_str(), "-e", early.c_str(), nullptr};
      if (posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) continue;
      // Waits up to 300 × 50ms, that is 15s, for both the RTMP and HTTP ports to accept.
      for (int i = 0; i < 300 && !ready_; ++i) {
        if (test_support::accepts(port_) && test_support::accepts(http)) ready_ = true;
        else if (::waitpid(pid_, nullptr, WNOHANG) == pid_) break;  // a port was taken meanwhile: try others
        else std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      // A failed attempt is killed before the next one rewrites nginx.conf.
      if (!ready_) stop();
    }
  }
  ~RtmpServer() { stop(); }
  bool ready() const { return ready_; }
  std::string server(const std::string& app) const { return "rtmp://127.0.0.1:" + std::to_string(port_) + "/" + app; }
  // With record_unique off, the file name is just the stream key; a publish to live/abc is
  // recorded as rec/abc.flv.
  fs::path recording(const std::string& key) const { return dir_ / "rec" / (key + ".flv"); }

 private:
  // Resetting pid_ to 0 makes the destructor's call after a failed attempt do nothing.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  fs::path dir_;
  pid_t pid_ = 0;
  int port_ = 0;
  bool ready_ = false;
};

}  // namespace e2e
