/*
 * Runs plugin commands headlessly on a dedicated worker thread that stands in for the host's main
 * thread. The constructor makes a temporary folder tree and starts that worker, which takes jobs
 * from main_jobs_ in order. run_on_main appends to that queue; invoke posts one dispatch job per
 * call and blocks on a promise for its reply. Emitted events and channel messages are appended
 * under mutex_, and cv_ wakes wait_event and wait_channel. The destructor tears down in a fixed
 * order: plugin exit hooks, spawned threads, pending main jobs, the worker, then the folders.
 */
#include "test_app.h"

#include "../common/thread_pool.h"

#include <unistd.h>

#include <future>
#include <random>

namespace webhost::testing {

TestApp::TestApp(std::shared_ptr<Config> config) {
  if (!config) {
    config = std::make_shared<Config>();
    config->product_name = "Test";
    config->version = "0.0.0";
    config->identifier = "org.example.test";
  }
  config_ = config;
  std::random_device rd;
  // The process id and a random number keep folders apart across processes and across several apps
  // in one test process.
  root_ = std::filesystem::temp_directory_path() / ("webhost-test-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
  data_ = root_ / "data";
  cache_ = root_ / "cache";
  std::filesystem::create_directories(data_);
  std::filesystem::create_directories(cache_);
  exe_dir_ = root_ / "bin";
  main_ = std::thread([this] {
    std::unique_lock lock(main_mutex_);
    for (;;) {
      main_cv_.wait(lock, [&] { return stopping_ || !main_jobs_.empty(); });
      // Stopping only ends the loop once the queue is empty, so jobs posted before destruction
      // still run.
      if (main_jobs_.empty()) return;
      auto job = std::move(main_jobs_.front());
      main_jobs_.pop_front();
      // main_busy_ lets drain wait for the running job, not only for an empty queue.
      main_busy_ = true;
      // The lock is released while the job runs, so the job itself may call run_on_main without
      // deadlocking.
      lock.unlock();
      job();
      lock.lock();
      main_busy_ = false;
      main_cv_.notify_all();
    }
  });
}

TestApp::~TestApp() {
  // Exit hooks run first, while spawned threads and the worker are still alive, so work they start
  // can still finish before the joins below.
  for (auto& p : plugins_)
    if (p.exit_fn()) p.exit_fn()(*this);
  {
    std::lock_guard lock(threads_mutex_);
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  // Draining before setting stopping_ lets jobs posted by the joined threads run to completion.
  drain();
  {
    std::lock_guard lock(main_mutex_);
    stopping_ = true;
  }
  main_cv_.notify_all();
  main_.join();
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(root_, ec);
}

void TestApp::emit(const std::string& event, const Json& payload, const std::string& from) {
  std::lock_guard lock(mutex_);
  // An empty target records a broadcast; the text field is left empty here.
  events_.push_back({event, payload, from, {}});
  cv_.notify_all();
}

void TestApp::emit_to(const std::string& label, const std::string& event, const Json& payload, const std::string& from) {
  std::lock_guard lock(mutex_);
  events_.push_back({event, payload, from, label});
  cv_.notify_all();
}

void TestApp::run_on_main(std::function<void()> fn) {
  std::lock_guard lock(main_mutex_);
  main_jobs_.push_back(std::move(fn));
  main_cv_.notify_all();
}

void TestApp::spawn(std::function<void()> fn) {
  std::lock_guard lock(threads_mutex_);
  // Each job gets its own thread, kept in threads_ until the destructor joins it.
  threads_.emplace_back([fn = std::move(fn)]() mutable { run_job(std::move(fn), "test-app"); });
}

void TestApp::spawn_blocking(std::function<void()> fn) { spawn(std::move(fn)); }

Status TestApp::add_plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  // The plugin stays registered even when its setup fails; the setup's status is returned to the
  // caller.
  if (plugins_.back().setup_fn()) return plugins_.back().setup_fn()(*this);
  return {};
}

std::function<void(const std::string&)> TestApp::channel_sink(const std::string&, std::int64_t id) {
  return [this, id](const std::string& batch) {
    // Each batch is parsed as one JSON array and its elements are appended one by one, so
    // channel_messages sees messages, not batches.
    Json messages = Json::parse(batch);
    std::lock_guard lock(mutex_);
    for (auto& m : messages) channels_[id].push_back(m);
    cv_.notify_all();
  };
}

Reply TestApp::invoke(Call call, std::chrono::milliseconds timeout) {
  // The promise is shared with the job, so it outlives invoke when the wait times out and the job
  // answers later.
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  run_on_main([this, call = std::move(call), promise]() mutable {
    Responder respond([promise](Reply r) { promise->set_value(std::move(r)); });
    if (call.plugin.empty()) {
      if (handler_) return handler_(*this, call, std::move(respond));
      return respond.fail(not_found_message(call.command));
    }
    // Plugin commands pass the admission table first, as in the real host.
    const auto& admits = config().capabilities.admits;
    if (admits && !admits(call.window, call.full_name()))
      return respond.fail("Command " + call.full_name() + " not allowed by ACL");
    // The first plugin whose name matches and that has the command answers; a plugin with the
    // right name but without the command lets the search go on.
    for (auto& p : plugins_) {
      if (p.name() != call.plugin) continue;
      auto it = p.commands().find(call.command);
      if (it != p.commands().end()) return it->second(*this, call, std::move(respond));
    }
    respond.fail(not_found_message(call.full_name()));
  });
  // On timeout the job stays queued or running, and its later answer goes into the abandoned
  // promise.
  if (future.wait_for(timeout) != std::future_status::ready) return Reply::error("test: no answer in time");
  return future.get();
}

Reply TestApp::call(const std::string& plugin, const std::string& command, Json args, const std::string& label,
                    std::chrono::milliseconds timeout) {
  Call c;
  c.plugin = plugin;
  c.command = command;
  c.args = std::move(args);
  c.window = label;
  c.origin = "app://localhost";
  return invoke(std::move(c), timeout);
}

Reply TestApp::call_raw(const std::string& plugin, const std::string& command, Bytes body,
                        std::map<std::string, std::string> headers, const std::string& label,
                        std::chrono::milliseconds timeout) {
  Call c;
  c.plugin = plugin;
  c.command = command;
  c.raw = true;
  c.body = std::move(body);
  c.headers = std::move(headers);
  c.window = label;
  c.origin = "app://localhost";
  return invoke(std::move(c), timeout);
}

std::vector<Json> TestApp::channel_messages(std::int64_t id) {
  std::lock_guard lock(mutex_);
  // operator[] adds an empty entry for an unknown id, so such an id answers an empty list.
  return channels_[id];
}

bool TestApp::wait_channel(std::int64_t id, const std::function<bool(const std::vector<Json>&)>& pred,
                           std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // pred runs while mutex_ is held, so it must not call methods that take mutex_, such as
  // channel_messages.
  return cv_.wait_for(lock, timeout, [&] { return pred(channels_[id]); });
}

std::vector<RecordedEvent> TestApp::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

bool TestApp::wait_event(const std::function<bool(const RecordedEvent&)>& pred, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Events recorded before this call count too, so an earlier matching event makes it return true
  // at once.
  return cv_.wait_for(lock, timeout, [&] {
    for (auto& e : events_)
      if (pred(e)) return true;
    return false;
  });
}

void TestApp::drain() {
  std::unique_lock lock(main_mutex_);
  // Jobs posted after this returns are not waited for.
  main_cv_.wait(lock, [&] { return main_jobs_.empty() && !main_busy_; });
}

}  // namespace webhost::testing
