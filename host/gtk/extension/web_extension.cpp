// Runs in WebKit's web process. Gives the application's own pages `window.__webhostRaw.send`,
// which hands a typed array's bytes straight to the host over a Unix socket: WebKit's own
// road for request bodies copies them through the network process in small pieces.
#include <errno.h>
#include <glib-unix.h>
#include <jsc/jsc.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../ext_wire.h"
#include "webhost/glib_ptr.h"

namespace {

using namespace webhost::gtk::wire;

struct Road {
  int fd = -1;
  std::string origin;  // "app://localhost"
  std::uint32_t next_id = 1;
  std::map<std::uint32_t, JSCValue*> waiting;  // answer callbacks by request id
  std::map<std::uint32_t, JSCValue*> targets;  // the callers' own arrays for byte answers
  const std::uint8_t* region = nullptr;         // the host's answer slots, read-only
  std::size_t slots = 0, slot_size = 0;
};

Road road;

// Calls the page's callback once with (kind, value) and lets go of it.
void settle(JSCValue* cb, std::uint32_t kind, JSCValue* value) {
  auto held = webhost::adopt(cb);  // the reference taken when the call was sent
  webhost::adopt(jsc_value_function_call(cb, G_TYPE_UINT, kind, JSC_TYPE_VALUE, value, G_TYPE_NONE));
}

void answer_text(JSCValue* cb, std::uint32_t kind, const std::string& text) {
  auto value = webhost::adopt(jsc_value_new_string(jsc_value_get_context(cb), text.c_str()));
  settle(cb, kind, value.get());
}

void road_down() {
  if (road.fd >= 0) close(road.fd);
  road.fd = -1;
  if (road.region) munmap(const_cast<std::uint8_t*>(road.region), road.slots * road.slot_size);
  road.region = nullptr;
  auto waiting = std::move(road.waiting);
  auto targets = std::move(road.targets);
  for (auto& [id, array] : targets) g_object_unref(array);
  for (auto& [id, cb] : waiting) answer_text(cb, kUnavailable, {});
}

// Reads `size` bytes of the socket into nowhere (an answer nobody waits for any more).
bool skip(int fd, std::size_t size) {
  std::uint8_t sink[64 * 1024];
  while (size) {
    std::size_t n = std::min(size, sizeof sink);
    if (!read_all(fd, sink, n)) return false;
    size -= n;
  }
  return true;
}

// Reads a head and any descriptor passed with it (-1 when none).
bool read_head(int fd, ReplyHead& head, int& passed) {
  ssize_t r = recv_with_fd(fd, &head, sizeof head, 0, passed);
  if (r <= 0) return false;
  auto got = static_cast<std::size_t>(r);
  return got == sizeof head || read_all(fd, reinterpret_cast<char*>(&head) + got, sizeof head - got);
}

bool take_region(int passed, const ReplyHead& head) {
  if (passed < 0 || road.region || head.size == 0 || head.size > 64 || head.pad == 0 || head.pad > kMaxBody) return false;
  std::size_t size = std::size_t(head.size) * head.pad;
  void* p = mmap(nullptr, size, PROT_READ, MAP_SHARED, passed, 0);
  if (p == MAP_FAILED) return false;
  road.region = static_cast<const std::uint8_t*>(p);
  road.slots = head.size;
  road.slot_size = head.pad;
  return true;
}

// Lets go of the caller's array for an answer that isn't bytes.
void drop_target(std::uint32_t id) {
  if (auto t = road.targets.find(id); t != road.targets.end()) {
    g_object_unref(t->second);
    road.targets.erase(t);
  }
}

// Hands a byte answer of `size` to `cb`: written into the caller's own array when it gave one
// that holds it (answered with kInto and the count: a new array each call costs the page a
// garbage collection now and then), else in a new array. `fill` writes the bytes; false when
// they couldn't be had.
template <class Fill>
bool answer_bytes(std::uint32_t id, JSCValue* cb, std::size_t size, Fill fill) {
  webhost::GRef<JSCValue> into;
  if (auto t = road.targets.find(id); t != road.targets.end()) {
    into = webhost::adopt(t->second);
    road.targets.erase(t);
  }
  JSCContext* ctx = jsc_value_get_context(cb);
  if (into && jsc_value_is_typed_array(into.get()) && jsc_value_typed_array_get_type(into.get()) == JSC_TYPED_ARRAY_UINT8 &&
      jsc_value_typed_array_get_length(into.get()) >= size) {
    gsize count = 0;
    void* data = jsc_value_typed_array_get_data(into.get(), &count);
    if (data && count >= size) {
      if (!fill(data)) return false;
      auto n = webhost::adopt(jsc_value_new_number(ctx, double(size)));
      settle(cb, kInto, n.get());
      return true;
    }
  }
  auto array = webhost::adopt(jsc_value_new_typed_array(ctx, JSC_TYPED_ARRAY_UINT8, size));
  gsize count = 0;
  void* data = size ? jsc_value_typed_array_get_data(array.get(), &count) : nullptr;
  if (size && !fill(data)) return false;
  auto buffer = webhost::adopt(jsc_value_typed_array_get_buffer(array.get()));
  settle(cb, kBytes, buffer.get());
  return true;
}

gboolean on_readable(gint fd, GIOCondition, gpointer) {
  ReplyHead head{};
  int passed = -1;
  bool read = read_head(fd, head, passed);
  bool region_ok = read && head.kind == kRegion && take_region(passed, head);
  if (passed >= 0) close(passed);
  if (!read || head.size > kMaxBody) return road_down(), G_SOURCE_REMOVE;
  if (head.kind == kRegion) return region_ok ? G_SOURCE_CONTINUE : (road_down(), G_SOURCE_REMOVE);
  if (head.kind == kSharedBytes) {
    // The bytes wait in a slot: copy them out, then give the slot back.
    if (!road.region || head.pad >= road.slots || head.size > road.slot_size) return road_down(), G_SOURCE_REMOVE;
    auto it = road.waiting.find(head.id);
    if (it != road.waiting.end()) {
      JSCValue* cb = it->second;
      road.waiting.erase(it);
      const std::uint8_t* from = road.region + std::size_t(head.pad) * road.slot_size;
      answer_bytes(head.id, cb, head.size, [&](void* to) { return std::memcpy(to, from, head.size), true; });
    }
    RequestHead release{kReleaseId, head.pad, 0, 0};
    return write_all(fd, &release, sizeof release) ? G_SOURCE_CONTINUE : (road_down(), G_SOURCE_REMOVE);
  }
  auto it = road.waiting.find(head.id);
  if (it == road.waiting.end()) return skip(fd, head.size) ? G_SOURCE_CONTINUE : (road_down(), G_SOURCE_REMOVE);
  JSCValue* cb = it->second;
  road.waiting.erase(it);
  if (head.kind == kBytes) {
    // Read straight into memory of JavaScriptCore's own: a buffer over outside memory would
    // need the process to drop its heap cage, which WebKit forbids.
    if (!answer_bytes(head.id, cb, head.size, [&](void* to) { return read_all(fd, to, head.size); })) {
      road.waiting[head.id] = cb;  // answered with the rest as the road goes down
      return road_down(), G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }
  drop_target(head.id);
  std::string text(head.size, '\0');
  if (!read_all(fd, text.data(), text.size())) {
    road.waiting[head.id] = cb;
    return road_down(), G_SOURCE_REMOVE;
  }
  answer_text(cb, head.kind, text);
  return G_SOURCE_CONTINUE;
}

// send(name, headersJson, bytes, callback[, into]): callback(kind, value) once; a byte
// answer that fits the Uint8Array `into` is written there.
void native_send(GPtrArray* args, gpointer) {
  if (args->len < 4) return;
  auto arg = [args](guint i) { return static_cast<JSCValue*>(g_ptr_array_index(args, i)); };
  JSCValue* cb = arg(3);
  if (!jsc_value_is_function(cb)) return;
  g_object_ref(cb);
  JSCValue* into = args->len > 4 && jsc_value_is_typed_array(arg(4)) ? arg(4) : nullptr;
  webhost::GChars name_text(jsc_value_to_string(arg(0)));
  webhost::GChars headers_text(jsc_value_to_string(arg(1)));
  const gchar* name = name_text.get();
  const gchar* headers = headers_text.get();
  const void* data = nullptr;
  gsize size = 0;
  JSCValue* body = arg(2);
  if (jsc_value_is_typed_array(body)) {
    gsize count = 0;
    data = jsc_value_typed_array_get_data(body, &count);
    size = jsc_value_typed_array_get_size(body);
  } else if (jsc_value_is_array_buffer(body)) {
    data = jsc_value_array_buffer_get_data(body, &size);
  }
  if (road.next_id == kReleaseId) ++road.next_id;
  RequestHead head{road.next_id++, static_cast<std::uint32_t>(std::strlen(name)), static_cast<std::uint32_t>(std::strlen(headers)),
                   static_cast<std::uint32_t>(size)};
  bool fits = head.name_size <= kMaxName && head.headers_size <= kMaxHeaders && size <= kMaxBody;
  bool sent = fits && road.fd >= 0 && write_all(road.fd, &head, sizeof head) && write_all(road.fd, name, head.name_size) &&
              write_all(road.fd, headers, head.headers_size) && (size == 0 || write_all(road.fd, data, size));
  if (!sent) {
    if (fits && road.fd >= 0) road_down();
    answer_text(cb, kUnavailable, {});
    return;
  }
  road.waiting[head.id] = cb;
  if (into) road.targets[head.id] = static_cast<JSCValue*>(g_object_ref(into));
}

// The page's face of the road: a promise per call. Which page calls is told by the token
// the page puts among the headers, which the host checks; this module vouches for nothing.
const char* kInstall = R"JS((function (send) {
  const call = (cmd, headers, body, into) => new Promise((resolve) => {
    send(String(cmd), JSON.stringify(headers || {}), body, (kind, value) => resolve({ kind, value }), into instanceof Uint8Array ? into : undefined);
  });
  Object.defineProperty(window, '__webhostRaw', { value: Object.freeze({ send: call }), configurable: false, writable: false });
}))JS";

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame) || road.fd < 0) return;
  const char* uri = webkit_frame_get_uri(frame);
  if (!uri || !g_str_has_prefix(uri, (road.origin + "/").c_str())) return;
  auto ctx = webhost::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  auto install = webhost::adopt(jsc_context_evaluate(ctx.get(), kInstall, -1));
  auto send = webhost::adopt(
      jsc_value_new_function_variadic(ctx.get(), "send", G_CALLBACK(native_send), nullptr, nullptr, G_TYPE_NONE));
  webhost::adopt(jsc_value_function_call(install.get(), JSC_TYPE_VALUE, send.get(), G_TYPE_NONE));
}

}  // namespace

// Started with (socket path, secret, app origin) from the host.
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*, const GVariant* data) {
  const gchar *path = nullptr, *secret = nullptr, *origin = nullptr;
  if (!data || !g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE("(sss)"))) return;
  g_variant_get(const_cast<GVariant*>(data), "(&s&s&s)", &path, &secret, &origin);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (fd < 0 || std::strlen(path) >= sizeof addr.sun_path || std::strlen(secret) != kSecretSize) {
    if (fd >= 0) close(fd);
    return;
  }
  std::strcpy(addr.sun_path, path);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !write_all(fd, secret, kSecretSize)) {
    close(fd);
    return;
  }
  road.fd = fd;
  road.origin = origin;
  g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
