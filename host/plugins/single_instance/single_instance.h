// The single-instance plugin "single-instance": only one instance of the application runs
// per user. A second launch hands its argument list and working folder to the running
// instance over a Unix socket (no session bus needed) and ends with exit code 0, before
// any window opens. A lock file beside the socket says which process is the first.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "webhost/app.h"

namespace webhost::plugins {

using SecondInstanceFn = std::function<void(App&, std::vector<std::string> argv, std::string cwd)>;

// "$XDG_RUNTIME_DIR/<identifier>", or a private folder under the temporary folder when
// there is no runtime folder; created with mode 0700 and checked to be the user's own.
Result<std::filesystem::path> instance_dir(const std::string& identifier);

// The running instance's end: holds the lock and answers second launches on a thread.
class InstanceServer {
 public:
  // Null when another process holds the lock (this one is a second launch).
  static Result<std::unique_ptr<InstanceServer>> try_primary(const std::filesystem::path& dir);
  ~InstanceServer();
  // Each hand-over is passed to `on_launch` from the server's thread.
  void serve(std::function<void(std::vector<std::string>, std::string)> on_launch);
  void stop();

 private:
  InstanceServer() = default;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
  std::thread thread_;
};

// A second launch's end: delivers the arguments and waits for the running instance to
// take them, retrying while it is still starting.
Status hand_over(const std::filesystem::path& dir, const std::vector<std::string>& argv, const std::string& cwd,
                 std::chrono::milliseconds patience = std::chrono::seconds(10));

// The plugin: its setup runs first; in a second process it hands over and exits with 0.
// In the first, `on_second_instance` runs on the first thread for each later launch.
Plugin single_instance(SecondInstanceFn on_second_instance);

}  // namespace webhost::plugins
