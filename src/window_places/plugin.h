// The host plugin "window-places": restores the saved places of "main" and "prompter" when
// they open, records them as they move and resize, and writes the file when a window is
// asked to close and when the application exits. No commands, no events.
#pragma once

#include "webhost/app.h"
#include "window_places/places.h"

namespace window_places {

webhost::Plugin window_places_plugin();

// The host's window as the store sees it: physical pixels, queries that can't fail here.
class HostWindow final : public PlacedWindow {
 public:
  HostWindow(webhost::App& app, webhost::Window& window) : app_(app), window_(window) {}
  std::string label() const override { return window_.label(); }
  std::string url() const override { return window_.url(); }
  Result<bool> fullscreen() const override { return window_.fullscreen(); }
  Result<bool> minimized() const override { return window_.minimized(); }
  Result<bool> maximized() const override { return window_.maximized(); }
  Result<std::pair<std::uint32_t, std::uint32_t>> inner_size() const override;
  Result<std::pair<std::int32_t, std::int32_t>> outer_position() const override;
  Result<std::vector<MonitorArea>> monitors() const override;
  Status set_inner_size(std::uint32_t width, std::uint32_t height) override;
  Status set_outer_position(std::int32_t x, std::int32_t y) override;
  Status maximize() override;

 private:
  webhost::App& app_;
  webhost::Window& window_;
};

}  // namespace window_places
