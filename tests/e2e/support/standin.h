// The service stand-in (Node) as its own process for real-app tests; its first line of output
// is its free-port address. Extra arguments pass through (e.g. "--root" with the built web app).
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "folder.h"
#include "host_driver.h"

namespace e2e {

// Page helpers for the app signed in to the stand-in: `svc()` gives the services, `control(path,
// body)` posts to the stand-in's control paths (the page may talk to the stand-in's origin).
constexpr const char* kStandInHelpers = R"JS(
window.svc = () => window.quorvelServices();
window.control = async (path, body) => {
  const s = await svc();
  const res = await fetch(s.cloudOrigin() + '/__standin/' + path, { method: 'POST', body: JSON.stringify(body || {}) });
  const text = await res.text();
  return text ? JSON.parse(text) : null;
};
)JS";

class StandIn {
 public:
  StandIn(const std::string& node, const std::string& script, std::vector<std::string> args = {})
      : folder_("e2e-standin-"), process_(options(folder_.path, node, script, std::move(args))) {}

  bool start() {
    if (!process_.start()) return false;
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::string out = process_.output();
      if (auto at = out.find("http://127.0.0.1:"); at != std::string::npos && out.find('\n', at) != std::string::npos) {
        url_ = out.substr(at, out.find('\n', at) - at);
        return true;
      }
      if (process_.wait_exit(0ms)) return false;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  const std::string& url() const { return url_; }
  std::string output() const { return process_.output(); }

 private:
  static HostProcess::Options options(const std::filesystem::path& home, const std::string& node, const std::string& script,
                                      std::vector<std::string> args) {
    HostProcess::Options o;
    o.executable = node;
    o.args = {script};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.home = home;
    o.control = false;
    return o;
  }
  Folder folder_;
  HostProcess process_;
  std::string url_;
};

}  // namespace e2e
