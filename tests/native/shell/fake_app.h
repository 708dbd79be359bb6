// An App with plain windows for hook tests: windows record what they were asked; jobs for
// the first thread run at once under one lock.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "test_app.h"
#include "webhost/app.h"

namespace shell_test {

using Clock = std::chrono::steady_clock;

// Declared ahead because each FakeWindow keeps a reference to the FakeApp that made it.
class FakeApp;

// Records `show`, `focus` and `close` in `calls`, in order. The other setters do nothing, and the
// geometry getters give a fixed 100 by 100 window at 0,0.
class FakeWindow final : public webhost::Window {
 public:
  FakeWindow(FakeApp& app, std::string label, bool visible) : app_(app), label_(std::move(label)), visible_(visible) {}
  const std::string& label() const override { return label_; }
  std::string url() const override { return "app://localhost/index.html"; }
  void show() override;
  void hide() override { visible_ = false; }
  bool visible() const override { return visible_; }
  void focus() override { focused_ = true; calls.push_back("focus"); }
  void close() override;
  void destroy() override { close(); }
  void set_title(const std::string&) override {}
  void set_fullscreen(bool) override {}
  bool fullscreen() const override { return false; }
  void set_always_on_top(bool) override {}
  void set_position(int, int) override {}
  void set_size(int, int) override {}
  void position(int& x, int& y) const override { x = y = 0; }
  void size(int& w, int& h) const override { w = h = 100; }
  bool maximized() const override { return false; }
  void set_maximized(bool) override {}
  double scale_factor() const override { return 1; }
  std::optional<webhost::Monitor> current_monitor() const override { return std::nullopt; }
  void set_zoom(double) override {}
  void eval(const std::string&) override {}

  std::vector<std::string> calls;
  // Set only when `show` turns a hidden window visible, so a second show keeps the first time.
  Clock::time_point shown_at{};
  Clock::time_point closed_at{};
  // Stays true once set. `window()` and `windows()` skip closed windows, while `get` still returns
  // them.
  bool closed = false;
  bool focused_ = false;

 private:
  FakeApp& app_;
  std::string label_;
  bool visible_;
};

class FakeApp final : public webhost::App {
 public:
  // Starts with an empty Config; `set_plugins` later swaps in one that holds only the given
  // plugins.
  FakeApp() { config_ = std::make_shared<webhost::Config>(); }
  // A label already in use replaces the earlier window. The returned reference stays valid while
  // the window remains in the map.
  FakeWindow& add_window(const std::string& label, bool visible) {
    auto w = std::make_unique<FakeWindow>(*this, label, visible);
    auto& ref = *w;
    windows_[label] = std::move(w);
    return ref;
  }
  // Windows stay recorded after closing so tests can read what happened to them.
  FakeWindow* get(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  // Every emit form ends here and appends under `mutex`, so events sent from other threads are
  // recorded whole. The sender, and in emit_to the target label, are dropped.
  void emit(const std::string& event, const webhost::Json& payload, const std::string& from = {}) override {
    std::lock_guard lock(mutex);
    events.emplace_back(event, payload);
    (void)from;
  }
  void emit_to(const std::string&, const std::string& event, const webhost::Json& payload, const std::string& = {}) override {
    emit(event, payload);
  }
  void emit_text(const std::string& event, std::string payload, const std::string& = {}) override {
    // Parses the text back into Json, so tests compare structured payloads the same way as for
    // every other emit.
    emit(event, webhost::Json::parse(payload, nullptr, false));
  }
  webhost::Window* window(const std::string& label) override {
    auto* w = get(label);
    return w && !w->closed ? w : nullptr;
  }
  // Returns the open windows in label order, since `windows_` is a sorted map.
  std::vector<webhost::Window*> windows() override {
    std::vector<webhost::Window*> out;
    for (auto& [l, w] : windows_)
      if (!w->closed) out.push_back(w.get());
    return out;
  }
  // The new window takes its label and visibility from the config, which is also kept in
  // `created`.
  webhost::Result<webhost::Window*> create_window(const webhost::WindowConfig& c) override {
    created.push_back(c);
    return static_cast<webhost::Window*>(&add_window(c.label, c.visible));
  }
  std::vector<webhost::Monitor> monitors() override { return {}; }
  // Runs the job at once on the caller's thread while holding `mutex`. The lock is recursive so
  // that a job can call emit, which takes the same lock.
  void run_on_main(std::function<void()> fn) override {
    std::lock_guard lock(mutex);
    fn();
  }
  // Spawned work also runs inline, so it has finished before spawn returns.
  void spawn(std::function<void()> fn) override { fn(); }
  void spawn_blocking(std::function<void()> fn) override { fn(); }
  webhost::Result<std::filesystem::path> data_dir() override { return inner_.data_dir(); }
  webhost::Result<std::filesystem::path> cache_dir() override { return inner_.cache_dir(); }
  std::filesystem::path executable_dir() const override { return inner_.executable_dir(); }
  webhost::Status add_plugin(webhost::Plugin) override { return {}; }
  void exit(int) override {}
  std::function<void(const std::string&)> channel_sink(const std::string&, std::int64_t) override {
    return [](const std::string&) {};
  }
  void set_plugins(webhost::Json plugins) {
    auto c = std::make_shared<webhost::Config>();
    c->plugins = std::move(plugins);
    config_ = c;
  }

  // Public so that a test's own thread can take the lock that main-thread jobs hold.
  std::recursive_mutex mutex;
  std::vector<std::pair<std::string, webhost::Json>> events;
  std::vector<webhost::WindowConfig> created;

 private:
  webhost::testing::TestApp inner_;  // temporary folders
  std::map<std::string, std::unique_ptr<FakeWindow>> windows_;
};

inline void FakeWindow::show() {
  if (!visible_) shown_at = Clock::now();
  visible_ = true;
  calls.push_back("show");
}

// Closing twice keeps the first `closed_at` and records one `close`; `destroy` comes here too.
inline void FakeWindow::close() {
  if (closed) return;
  closed = true;
  closed_at = Clock::now();
  calls.push_back("close");
}

}  // namespace shell_test
