// Drives a real host process for end-to-end tests: a private X display (Xvfb) when none is
// given, private HOME/XDG folders, and the host's test-control socket to run script in pages.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace e2e {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// One Xvfb display shared by the tests of a process.
class Display {
 public:
  static const std::string& get();  // ":N"
};

struct EvalResult {
  bool ok = false;
  Json value;
  std::string error;
};

// Sends SIGTERM to a process group, then SIGKILL after `grace`, and waits until no process of
// the group is left; false if some never ended.
bool end_process_group(pid_t group, std::chrono::milliseconds grace);

class HostProcess {
 public:
  struct Options {
    std::filesystem::path executable;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::filesystem::path home;  // empty: a fresh temporary folder
    std::filesystem::path cwd;
    bool control = true;
  };

  explicit HostProcess(Options options);
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;

  bool start();
  // Runs `script` as an async function body in the window's page; waits for its value.
  EvalResult eval(const std::string& window, const std::string& script, std::chrono::milliseconds timeout = 20s);
  Json windows();
  bool has_window(const std::string& label);
  // Polls `script` until it returns true.
  bool wait_until(const std::string& window, const std::string& script, std::chrono::milliseconds timeout = 20s);
  bool wait_window(const std::string& label, bool visible, std::chrono::milliseconds timeout = 20s);
  // Waits for the process to end; its exit code, or nothing on timeout.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  // Ends the host and every process it started (its process group), and waits for them all;
  // the destructor does this before it removes the private home.
  void terminate();
  pid_t pid() const { return pid_; }
  const std::filesystem::path& home() const { return home_; }
  std::string output() const;  // stdout+stderr so far
  std::map<std::string, std::string> environment() const;

 private:
  bool connect(std::chrono::milliseconds timeout);
  std::optional<Json> request(Json req, std::chrono::milliseconds timeout);

  Options options_;
  std::filesystem::path home_;
  bool own_home_ = false;
  std::filesystem::path socket_path_;
  std::filesystem::path log_path_;
  pid_t pid_ = -1;
  pid_t group_ = -1;  // the host's process group: the host and its helpers
  int fd_ = -1;
  int next_id_ = 1;
  std::string buffer_;
  std::optional<int> exit_code_;
};

}  // namespace e2e
