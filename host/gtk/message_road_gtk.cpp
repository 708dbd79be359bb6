// The message road: the page posts {cmd, args} to the "webhost" message handler and
// awaits a string: "J" and the JSON text of a value, or "E" and that of a failure. It
// carries JSON only; bytes go by the loopback road.
#include "app_gtk.h"
#include "window_gtk.h"

namespace webhost::gtk {

namespace {

// Asked on this road, answers where this page sends bytes: {base, token} or null.
constexpr const char* kRoadCommand = "__webhost_road";

std::string js_string(JSCValue* obj, const char* key) {
  auto v = adopt(jsc_value_object_get_property(obj, key));
  if (!v || !jsc_value_is_string(v.get())) return {};
  GChars s(jsc_value_to_string(v.get()));
  return s ? s.get() : "";
}

void finish(JSCContext* ctx, WebKitScriptMessageReply* reply, const Reply& r) {
  Encoded e = encode(r);
  std::string text;
  if (e.kind == WireKind::Bytes)  // a command answering bytes was called on the wrong road
    text = "E" + json_text(Json("The command answers bytes: call it on the loopback road."));
  else
    text = (e.kind == WireKind::Error ? "E" : "J") + e.text;
  auto v = adopt(jsc_value_new_string(ctx, text.c_str()));
  webkit_script_message_reply_return_value(reply, v.get());
}

// The reply and its context, held until the answer is given on the first thread.
struct Pending {
  GRef<JSCContext> ctx;
  WebKitScriptMessageReply* reply = nullptr;
  Pending(JSCContext* c, WebKitScriptMessageReply* r) : ctx(share(c)), reply(webkit_script_message_reply_ref(r)) {}
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending() { webkit_script_message_reply_unref(reply); }
};

}  // namespace

void handle_message(GtkApp& app, GtkWindowImpl& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  JSCContext* ctx = jsc_value_get_context(value);
  // Commands may answer, and let their responder go, on other threads; WebKit's and the
  // JavaScript engine's objects must still be let go on the main thread, or the engine
  // later trips over a context freed under it.
  std::shared_ptr<Pending> pending(new Pending(ctx, reply), [](Pending* p) {
    g_main_context_invoke(
        nullptr,
        [](gpointer d) -> gboolean {
          delete static_cast<Pending*>(d);
          return G_SOURCE_REMOVE;
        },
        p);
  });
  Responder respond([&app, pending](Reply r) {
    auto shared = std::make_shared<Reply>(std::move(r));
    app.run_on_main([pending, shared] { finish(pending->ctx.get(), pending->reply, *shared); });
  });
  Caller caller = app.caller_of(&w);
  if (!jsc_value_is_object(value)) caller = {};
  std::string name = caller.label.empty() ? "" : js_string(value, "cmd");
  if (name == kRoadCommand && is_app_page(app.origin(), caller.address)) return respond.ok(app.road_for(w));
  std::string args = caller.label.empty() ? "" : js_string(value, "args");
  app.route(caller, name, {}, Bytes(args.begin(), args.end()), std::move(respond));
}

}  // namespace webhost::gtk
