// The adapters of the two byte roads. Each only turns its request into a caller and hands
// it to the router: the loopback road's caller is the page its token was minted for, and
// so is the extension road's (the page passes the same token; the web process names nothing).
#include <filesystem>
#include <iostream>

#include "app_gtk.h"
#include "window_gtk.h"

namespace webhost::gtk {

namespace {

constexpr const char* kTokenHeader = "x-ipc-token";

// The web-process module: beside the executable once installed, in the build tree before.
std::string extension_module_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto beside = exe.parent_path() / "webhost-extension";
    if (std::filesystem::exists(beside / "libwebhost_web_extension.so", ec)) return beside.string();
  }
#ifdef WEBHOST_EXTENSION_BUILD_DIR
  if (std::filesystem::exists(std::filesystem::path(WEBHOST_EXTENSION_BUILD_DIR) / "libwebhost_web_extension.so", ec))
    return WEBHOST_EXTENSION_BUILD_DIR;
#endif
  return {};
}

}  // namespace

RawRoad* GtkApp::loopback() {
  if (loopback_ || loopback_failed_) return loopback_.get();
  auto started = RawRoad::start(origin_, tokens_, [this](RawRoad::Request request, RawRoad::Answer answer) {
    auto shared = std::make_shared<RawRoad::Request>(std::move(request));
    run_on_main([this, shared, answer = std::move(answer)] {
      // The token named the page; it must still be that window's page.
      GtkWindowImpl* w = impl_named(shared->caller.label);
      if (w && w->generation() != shared->caller.generation) w = nullptr;
      route(caller_of(w), shared->command, std::move(shared->headers), std::move(shared->body), Responder(answer));
    });
  }, files_);
  if (!started) {
    // Pages keep the scheme road; only media files have no other road.
    std::cerr << started.message() << std::endl;
    loopback_failed_ = true;
    return nullptr;
  }
  loopback_ = std::move(*started);
  return loopback_.get();
}

Json GtkApp::road_for(const GtkWindowImpl& w) {
  RawRoad* r = loopback();
  if (!r) return nullptr;
  auto token = tokens_.mint(w.label(), w.generation());
  if (!token) return nullptr;
  return {{"base", r->base()}, {"token", *token}};
}

std::string GtkApp::assets_script(const std::string& label, std::uint64_t generation) {
  if (!files_) return {};
  RawRoad* r = loopback();
  if (!r) return {};
  // Minted before the page loads, so its address is there when its first script runs;
  // the window's current page keeps its own until this one replaces it.
  auto token = tokens_.mint_ahead(label, generation);
  if (!token) return {};
  Json assets{{"base", r->asset_base(*token)}};
  return "Object.defineProperty(window, '__webhostAssets', {value: Object.freeze(" + assets.dump() +
         "), configurable: false, writable: false});";
}

void GtkApp::start_extension_road() {
  if (g_getenv("WEBHOST_NO_EXTENSION")) return;
  std::string dir = extension_module_dir();
  if (dir.empty()) return;
  auto started = ExtRoad::start([this](ExtRoad::Request request, ExtRoad::Answer answer) {
    auto shared = std::make_shared<ExtRoad::Request>(std::move(request));
    run_on_main([this, shared, answer = std::move(answer)] {
      GtkWindowImpl* w = nullptr;
      auto token = shared->headers.find(kTokenHeader);
      if (token != shared->headers.end()) {
        if (auto page = tokens_.find(token->second)) {
          w = impl_named(page->label);
          if (w && w->generation() != page->generation) w = nullptr;
        }
        shared->headers.erase(token);
      }
      route(caller_of(w), shared->command, std::move(shared->headers), std::move(shared->body), Responder(answer));
    });
  });
  if (!started) {
    std::cerr << started.message() << std::endl;
    return;
  }
  extension_ = std::move(*started);
  WebKitWebContext* context = context_.get();
  // A sandboxed web process sees only the paths it is given.
  if (webkit_web_context_get_sandbox_enabled(context)) {
    webkit_web_context_add_path_to_sandbox(context, extension_->folder().c_str(), FALSE);
    webkit_web_context_add_path_to_sandbox(context, dir.c_str(), TRUE);
  }
  webkit_web_context_set_web_extensions_directory(context, dir.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new("(sss)", extension_->socket_path().c_str(), extension_->secret().c_str(), origin_.c_str()));
}

}  // namespace webhost::gtk
