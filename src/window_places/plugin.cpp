/*
 * Connects the host's window lifecycle to one shared WindowPlaces store. Setup opens the store
 * once from the app's data folder. When a "main" or "prompter" window is ready, its saved place is
 * applied and its label is followed. Moves and resizes then record the place without writing,
 * while close requests and exit record it and write the file. HostWindow multiplies the host's
 * window size by the scale factor when reading and divides by it when setting.
 */
#include "window_places/plugin.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <set>

namespace window_places {

namespace {

// Set once by the first setup and never replaced.
std::mutex g_store_mutex;
std::shared_ptr<WindowPlaces> g_store;

// Copies the shared pointer under the lock, so callers keep the store alive without holding the
// mutex.
std::shared_ptr<WindowPlaces> store() {
  std::lock_guard lock(g_store_mutex);
  return g_store;
}

bool placed_label(const std::string& label) { return label == "main" || label == "prompter"; }

// Returns quietly before setup has made the store, or when no window has the label, such as the
// prompter at exit after it closed.
void save(webhost::App& app, const std::string& label, bool write) {
  auto places = store();
  webhost::Window* w = app.window(label);
  if (!places || !w) return;
  places->save(HostWindow(app, *w), write);
}

}  // namespace

Result<std::pair<std::uint32_t, std::uint32_t>> HostWindow::inner_size() const {
  int w = 0, h = 0;
  window_.size(w, h);
  double s = window_.scale_factor();
  if (w < 0 || h < 0) return webhost::fail("no size");
  // Rounds to nearest: 800x600 at scale 1.25 gives 1000x750.
  return std::pair<std::uint32_t, std::uint32_t>(static_cast<std::uint32_t>(std::lround(w * s)),
                                                 static_cast<std::uint32_t>(std::lround(h * s)));
}

Result<std::pair<std::int32_t, std::int32_t>> HostWindow::outer_position() const {
  int x = 0, y = 0;
  window_.position(x, y);
  return std::pair<std::int32_t, std::int32_t>(x, y);
}

Result<std::vector<MonitorArea>> HostWindow::monitors() const {
  std::vector<MonitorArea> out;
  for (const auto& m : app_.monitors())
    out.push_back({m.x, m.y, static_cast<std::uint32_t>(std::max(0, m.width)), static_cast<std::uint32_t>(std::max(0, m.height))});
  return out;
}

Status HostWindow::set_inner_size(std::uint32_t width, std::uint32_t height) {
  double s = window_.scale_factor();
  // A zero or negative scale falls back to 1, so the division stays finite.
  if (s <= 0) s = 1;
  window_.set_size(static_cast<int>(std::lround(width / s)), static_cast<int>(std::lround(height / s)));
  return {};
}

Status HostWindow::set_outer_position(std::int32_t x, std::int32_t y) {
  window_.set_position(x, y);
  return {};
}

Status HostWindow::maximize() {
  window_.set_maximized(true);
  return {};
}

webhost::Plugin window_places_plugin() {
  // Windows whose events the plugin follows, added when they open.
  auto listened = std::make_shared<std::set<std::string>>();
  return webhost::Plugin("window-places")
      .setup([](webhost::App& app) -> Status {
        auto folder = app.data_dir();
        if (!folder) return folder.error();
        std::lock_guard lock(g_store_mutex);
        // Only the first setup reads the file; later setups keep the existing store and its
        // unwritten places.
        if (!g_store) g_store = std::make_shared<WindowPlaces>(WindowPlaces::open(*folder));
        return {};
      })
      .on_window_ready([listened](webhost::App& app, webhost::Window& window) {
        const std::string label = window.label();
        if (!placed_label(label)) return;
        if (auto places = store()) {
          // Works on a copy, so the store's lock isn't held while the window is moved.
          Places copy = places->copy();
          auto it = copy.find(label);
          if (it != copy.end() && !is_fullscreen_prompter(label, window.url())) {
            HostWindow w(app, window);
            restore_window_place(w, it->second);
          }
        }
        // Followed even when nothing was restored, so a window with no saved place still gets
        // recorded.
        listened->insert(label);
      })
      .on_window_event([listened](webhost::App& app, const webhost::WindowEvent& e) {
        if (!listened->count(e.label)) return;
        switch (e.kind) {
          case webhost::WindowEventKind::Moved:
          case webhost::WindowEventKind::Resized: save(app, e.label, false); break;
          case webhost::WindowEventKind::CloseRequested: save(app, e.label, true); break;
          // Following stops until the label's window is ready again.
          case webhost::WindowEventKind::Destroyed: listened->erase(e.label); break;
          default: break;
        }
      })
      .on_exit([](webhost::App& app) {
        for (const char* label : {"main", "prompter"}) save(app, label, true);
      });
}

}  // namespace window_places
