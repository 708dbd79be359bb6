// reveal_in_folder: only files inside the data folder, shown through the file manager's
// D-Bus interface on a private session bus.
#include "reveal.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "test_app.h"

namespace quorvel {
namespace {

namespace fsys = std::filesystem;
using webhost::Json;

// data_folder_item accepts a path only if it is absolute, resolves through ".." and links to
// somewhere inside the canonical data folder, holds no NUL and exists; folders count. Each refusal
// quotes the path as given, not as resolved.
TEST(RevealInFolder, OnlyExistingFilesInsideTheDataFolder) {
  webhost::testing::TestApp app;
  auto data = fsys::canonical(*app.data_dir());
  auto outside = data.parent_path() / "elsewhere";
  fsys::create_directories(data / "library");
  fsys::create_directories(outside);
  std::ofstream(data / "library/a.mp4") << "x";
  std::ofstream(outside / "b.mp4") << "x";
  // This link makes a path that is inside the data folder by its text but outside once resolved.
  fsys::create_directory_symlink(outside, data / "library/link");
  auto not_in = [](const std::string& p) { return "\"" + p + "\" isn't in the app's data folder."; };
  using namespace std::string_literals;
  struct Case {
    std::string path;
    std::string answer;  // empty: accepted
  } cases[] = {
      {(data / "library/a.mp4").string(), ""},
      {(data / "library/../library/a.mp4").string(), ""},
      {(data / "library").string(), ""},
      {"library/a.mp4", not_in("library/a.mp4")},
      {(outside / "b.mp4").string(), not_in((outside / "b.mp4").string())},
      {(data / "../elsewhere/b.mp4").string(), not_in((data / "../elsewhere/b.mp4").string())},
      {(data / "library/link/b.mp4").string(), not_in((data / "library/link/b.mp4").string())},
      {(data / "library/a.mp4").string() + "\0x"s, not_in((data / "library/a.mp4").string() + "\0x"s)},
      {(data / "library/c.mp4").string(), "\"" + (data / "library/c.mp4").string() + "\" doesn't exist."},
  };
  for (auto& c : cases) {
    auto item = data_folder_item(data, c.path);
    EXPECT_EQ(item ? std::string() : item.message(), c.answer) << c.path;
  }
  // The command applies the same check and sends its refusal text back as the error.
  app.set_handler(reveal_in_folder_command);
  EXPECT_EQ(app.call("", "reveal_in_folder", {{"path", (outside / "b.mp4").string()}}).json, not_in((outside / "b.mp4").string()));
  EXPECT_EQ(app.call("", "reveal_in_folder", Json::object()).json,
            webhost::invalid_args_message("reveal_in_folder", "path", "command reveal_in_folder missing required key path"));
}

// A file manager on the bus: owns org.freedesktop.FileManager1 and records ShowItems calls.
class FakeFileManager {
 public:
  // The constructor blocks until serve has connected, tried to take the name and set ready_, so
  // owned() is meaningful as soon as construction returns.
  explicit FakeFileManager(std::string address) : address_(std::move(address)) {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return ready_; });
  }
  // Quitting the loop lets serve unregister, close the bus and free its context on its own thread
  // before join returns; loop_ is already set because ready_ is only raised after it.
  ~FakeFileManager() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  bool owned() const { return owned_; }
  // Waits for the first ShowItems call's URIs.
  std::vector<std::string> wait_shown() {
    std::unique_lock lock(mutex_);
    // Gives up after 20 seconds and returns whatever was recorded, possibly empty, so a missing
    // call fails the test instead of hanging it.
    cv_.wait_for(lock, std::chrono::seconds(20), [this] { return !shown_.empty(); });
    return shown_;
  }

 private:
  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.FileManager1'>"
      "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
      "<arg type='s' name='startupId' direction='in'/></method></interface></node>";

  // Runs on the serve thread's loop. Every method call gets an empty success reply, but only
  // ShowItems records its URIs, under the mutex, and wakes wait_shown.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                      GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<FakeFileManager*>(self_ptr);
    if (g_strcmp0(method, "ShowItems") == 0) {
      // The ^a&s format hands back a newly allocated array of pointers into params, so only the
      // array is freed, via g_autofree, and the strings are copied into shown_ before returning.
      g_autofree const gchar** uris = nullptr;
      const gchar* startup = nullptr;
      g_variant_get(params, "(^a&s&s)", &uris, &startup);
      std::lock_guard lock(self->mutex_);
      for (auto** u = uris; u && *u; ++u) self->shown_.push_back(*u);
      self->cv_.notify_all();
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // A thread-default context is pushed first, so the connection, the object registration and the
  // method dispatch all belong to this thread's loop, not the test's.
  void serve() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    g_autoptr(GError) err = nullptr;
    // These flags make a client connection to a message bus, which registers with the bus before
    // the RequestName call.
    g_autoptr(GDBusConnection) bus = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    guint registration = 0;
    if (bus) {
      g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kXml, nullptr);
      static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
      registration = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                                       this, nullptr, nullptr);
      g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
          nullptr, nullptr);
      guint32 code = 0;
      if (reply) g_variant_get(reply, "(u)", &code);
      owned_ = code == 1;  // primary owner
    }
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
      cv_.notify_all();
    }
    // Blocks until the destructor quits the loop; cleanup then runs in reverse order of setup.
    g_main_loop_run(loop_);
    if (registration) g_dbus_connection_unregister_object(bus, registration);
    if (bus) g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::string address_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  bool owned_ = false;
  bool ready_ = false;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> shown_;
};

TEST(RevealInFolder, AsksTheFileManagerOnTheSessionBus) {
  // A private bus keeps the command from reaching any file manager on the real session.
  GTestDBus* dbus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(dbus);  // a private bus; DBUS_SESSION_BUS_ADDRESS now names it
  {
    // The fake must own the name before the command runs, so that the ShowItems call reaches it.
    FakeFileManager manager(g_test_dbus_get_bus_address(dbus));
    ASSERT_TRUE(manager.owned());
    webhost::testing::TestApp app;
    app.set_handler(reveal_in_folder_command);
    auto data = fsys::canonical(*app.data_dir());
    fsys::create_directories(data / "library/Recordings");
    // The space in the name checks that the URI sent is encoded the same way g_filename_to_uri
    // encodes it.
    auto file = data / "library/Recordings/take one.mp4";
    std::ofstream(file) << "x";
    auto reply = app.call("", "reveal_in_folder", {{"path", file.string()}});
    EXPECT_FALSE(reply.is_error()) << reply.json;
    g_autofree gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    // The fake must receive exactly one URI, the file URI of the absolute path.
    EXPECT_EQ(manager.wait_shown(), std::vector<std::string>{uri});
  }
  g_test_dbus_stop(dbus);
  g_object_unref(dbus);
}

}  // namespace
}  // namespace quorvel
