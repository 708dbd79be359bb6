// A headless App for unit tests of plugins and command adapters: no windows; events and
// channel messages are recorded; spawned work runs on real pools; the "first thread" is a
// dedicated thread that runs posted jobs in order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "../common/router.h"
#include "webhost/app.h"

namespace webhost::testing {

struct RecordedEvent {
  std::string event;
  Json payload;
  std::string from;
  std::string target;  // empty: all windows
  std::string text;    // the payload as the page would get it
};

class TestApp final : public App {
 public:
  // Folders default to fresh temporary ones, removed with the app.
  explicit TestApp(std::shared_ptr<Config> config = nullptr);
  ~TestApp() override;

  void emit(const std::string& event, const Json& payload, const std::string& from = {}) override;
  void emit_to(const std::string& label, const std::string& event, const Json& payload, const std::string& from = {}) override;
  void emit_text(const std::string& event, std::string payload, const std::string& from = {}) override;
  Window* window(const std::string&) override { return nullptr; }
  std::vector<Window*> windows() override { return {}; }
  Result<Window*> create_window(const WindowConfig&) override { return fail("There are no windows in tests."); }
  std::vector<Monitor> monitors() override { return {}; }
  void run_on_main(std::function<void()> fn) override;
  void spawn(std::function<void()> fn) override;
  void spawn_blocking(std::function<void()> fn) override;
  Result<std::filesystem::path> data_dir() override { return data_; }
  Result<std::filesystem::path> cache_dir() override { return cache_; }
  std::filesystem::path executable_dir() const override { return exe_dir_; }
  Status add_plugin(Plugin plugin) override;
  void exit(int code) override { exit_code_ = code; }
  std::function<void(const std::string&)> channel_sink(const std::string& label, std::int64_t id) override;

  void set_executable_dir(std::filesystem::path p) { exe_dir_ = std::move(p); }
  int exit_code() const { return exit_code_; }

  // Calls a command of a registered plugin (or, with plugin empty, an application
  // command) as the window `label` would, through the host's router, and waits for the answer.
  Reply call(const std::string& plugin, const std::string& command, Json args, const std::string& label = "main",
             std::chrono::milliseconds timeout = std::chrono::seconds(30));
  Reply call_raw(const std::string& plugin, const std::string& command, Bytes body,
                 std::map<std::string, std::string> headers, const std::string& label = "main",
                 std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void set_app_commands(AppCommands commands);
  // A request as a road hands it to the router (the page check, the name, the arguments'
  // JSON, admission, dispatch), and its answer.
  Reply request(const Caller& caller, const std::string& name, Bytes body = {},
                std::map<std::string, std::string> headers = {},
                std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // A channel argument as a page would pass it.
  static Json channel_arg(std::int64_t id) { return Json{{"__channel", id}}; }
  std::vector<Json> channel_messages(std::int64_t id);
  // The batches of JSON text the channel's page would get, in order.
  std::vector<std::string> channel_texts(std::int64_t id);
  // Waits until `pred` holds for the channel's messages.
  bool wait_channel(std::int64_t id, const std::function<bool(const std::vector<Json>&)>& pred,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));

  std::vector<RecordedEvent> events();
  bool wait_event(const std::function<bool(const RecordedEvent&)>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Waits until every job posted to the first thread so far has run.
  void drain();

 private:
  Reply invoke(Call call, std::chrono::milliseconds timeout);
  Reply await_reply(const std::function<void(Responder)>& start, std::chrono::milliseconds timeout);
  void make_router();

  std::filesystem::path root_, data_, cache_, exe_dir_;
  std::vector<Plugin> plugins_;
  std::shared_ptr<const AppCommands> app_commands_;
  std::shared_ptr<Router> router_;
  int exit_code_ = 0;

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
  std::map<std::int64_t, std::vector<Json>> channels_;
  std::map<std::int64_t, std::vector<std::string>> channel_texts_;

  std::mutex main_mutex_;
  std::condition_variable main_cv_;
  std::deque<std::function<void()>> main_jobs_;
  bool main_busy_ = false;
  bool stopping_ = false;
  std::thread main_;
  std::vector<std::thread> threads_;
  std::mutex threads_mutex_;
};

}  // namespace webhost::testing
