/*
 * Serves the page's file-system commands by checking each path against the app's `FsScope` and
 * running the matching `fsops` call on the blocking pool. Most path commands go through
 * `path_command`, which reads the argument on the calling thread and does the scope check and the
 * operation together inside one pool job. Writes go through `write_command`, which takes either a
 * raw body with path and options in headers or, for text, JSON strings. `open` stores a
 * `FileHandle` in the shared `ResourceTable`, and `read`, `write` and `seek` find it by rid and
 * take its mutex for each operation.
 */
#include "fs_plugin.h"

#include <charconv>
#include <memory>

#include "fs_ops.h"
#include "resources.h"
#include "scope.h"
#include "webhost/webfiles.h"

namespace webhost::plugins {

namespace {

using fsops::File;

// A table resource owning one descriptor; jobs capture their own `shared_ptr` to it, so the `File`
// is not destroyed while a job that holds it is still running.
struct FileHandle final : Resource {
  explicit FileHandle(File f) : file(std::move(f)) {}
  File file;
  std::mutex mutex;    // one read, write or seek at a time on a handle
};

// Runs `job` on the blocking pool and answers with its reply.
void blocking(App& app, const Responder& respond, std::function<Reply()> job) {
  // `respond` is copied into the job and called from the pool thread once `job` returns.
  app.spawn_blocking([job = std::move(job), respond] { respond(job()); });
}

// A successful status answers null; a failed one answers an error carrying its message.
Reply status_reply(const Status& s) { return s ? Reply::null() : Reply::error(s.message()); }

std::shared_ptr<FsScope> scope_of(App& app) {
  auto s = FsScope::of(app);
  return s ? s : std::make_shared<FsScope>();  // no plugin setup: nothing is allowed
}

// The options object of a call, or null.
Result<Json> options_arg(const Call& call) {
  // Never fails: missing or non-object arguments give null, which is why callers dereference the
  // result without checking it.
  if (!call.args.is_object() || !call.args.contains("options")) return Json(nullptr);
  return call.args["options"];
}

// Raw bodies carry their path and options in percent-encoded headers.
Result<std::string> header_path(const Call& call) {
  auto h = call.header("x-fs-path");
  if (!h || h->empty()) return fail(invalid_args_message(call.command, "path", "the header x-fs-path is missing"));
  return percent_decode(*h);
}

Result<Json> header_options(const Call& call) {
  auto h = call.header("x-fs-options");
  if (!h || h->empty()) return Json(nullptr);
  // Parsing with exceptions off returns a discarded value on bad JSON instead of throwing, hence
  // the `is_discarded` test.
  Json j = Json::parse(percent_decode(*h), nullptr, false);
  if (j.is_discarded()) return fail(invalid_args_message(call.command, "options", "the header x-fs-options isn't JSON"));
  return j;
}

// A path command: reads `key`, resolves and checks it on the blocking pool, then runs `op`.
void path_command(App& app, Call& call, const Responder& respond, const char* key, bool follow_last,
                  std::function<Reply(const std::filesystem::path&)> op) {
  // A missing or non-string argument fails here on the calling thread, before anything is sent to
  // the pool.
  auto path = args::string(call, key);
  if (!path) return respond.fail(path.message());
  auto scope = scope_of(app);
  blocking(app, respond, [scope, p = *path, follow_last, op = std::move(op)]() -> Reply {
    // `follow_last` is false for lstat and remove, so the scope check looks at the link itself
    // rather than at its target.
    auto checked = scope->scope.check(p, follow_last);
    if (!checked) return Reply::error(checked.message());
    return op(*checked);
  });
}

// Raw bodies are accepted by both write commands, and raw is tested first; a JSON call is accepted
// only for text, with `data` taken as a string. The body sits in a `shared_ptr` so the job
// captures a pointer, not a copy of the bytes.
void write_command(App& app, Call& call, const Responder& respond, bool text) {
  std::string path;
  Json options;
  auto body = std::make_shared<Bytes>();
  if (call.raw) {
    auto p = header_path(call);
    if (!p) return respond.fail(p.message());
    auto o = header_options(call);
    if (!o) return respond.fail(o.message());
    // The call's body is moved out here, leaving `call.body` empty.
    path = *p, options = *o;
    *body = std::move(call.body);
  } else if (text) {
    auto p = args::string(call, "path");
    if (!p) return respond.fail(p.message());
    auto data = args::string(call, "data");
    if (!data) return respond.fail(data.message());
    auto o = options_arg(call);
    path = *p, options = *o;
    body->assign(data->begin(), data->end());
  } else {
    return respond.fail(invalid_args_message(call.command, "data", "send the file's bytes as a raw request body"));
  }
  // Options are parsed before the pool job, so malformed options fail at once without any scope
  // check or file access.
  auto opts = fsops::WriteOptions::from_json(options);
  if (!opts) return respond.fail(opts.message());
  auto scope = scope_of(app);
  blocking(app, respond, [scope, path, body, o = *opts]() -> Reply {
    auto checked = scope->scope.check(path);
    if (!checked) return Reply::error(checked.message());
    return status_reply(fsops::write_file(*checked, *body, o));
  });
}

// Fails with the unknown-resource message whenever the table returns nothing for `rid` as a
// `FileHandle`.
Result<std::shared_ptr<FileHandle>> handle_arg(App& app, ResourceTable::Rid rid) {
  auto h = ResourceTable::of(app)->get<FileHandle>(rid);
  if (!h) return fail(unknown_resource_message(rid));
  return h;
}

}  // namespace

Plugin fs(FsOptions options) {
  Plugin p("fs");
  p.setup([options](App& app) -> Status {
    // Setup fails unless both the data and cache folders resolve, since patterns may refer to
    // either.
    auto data = app.data_dir();
    if (!data) return data.error();
    auto cache = app.cache_dir();
    if (!cache) return cache.error();
    auto state = std::make_shared<FsScope>();
    // Each pattern has its folder variables expanded against those two folders before it joins the
    // allow or deny list.
    for (auto& a : options.allow) state->scope.allow(expand_path_vars(a, *data, *cache));
    for (auto& d : options.deny) state->scope.deny(expand_path_vars(d, *data, *cache));
    app.manage(state);
    // Called only for its effect; the returned table is discarded here.
    ResourceTable::of(app);
    return {};
  });

  p.command("exists", [](App& app, Call& call, Responder respond) {
    path_command(app, call, respond, "path", true, [](auto& path) { return Reply::value(fsops::exists(path)); });
  });
  p.command("mkdir", [](App& app, Call& call, Responder respond) {
    auto o = options_arg(call);
    // Only an object whose `recursive` is true turns recursion on; null or absent options mean
    // false.
    bool recursive = o->is_object() && o->value("recursive", false);
    std::optional<std::uint32_t> mode;
    // Only an unsigned number is used, masked to the permission, setuid, setgid and sticky bits:
    // 0100755 & 07777 gives 0755.
    if (o->is_object() && (*o)["mode"].is_number_unsigned()) mode = (*o)["mode"].get<std::uint32_t>() & 07777;
    path_command(app, call, respond, "path", true,
                 [recursive, mode](auto& path) { return status_reply(fsops::mkdir(path, recursive, mode)); });
  });
  p.command("read_dir", [](App& app, Call& call, Responder respond) {
    path_command(app, call, respond, "path", true, [](auto& path) {
      auto entries = fsops::read_dir(path);
      if (!entries) return Reply::error(entries.message());
      Json out = Json::array();
      for (auto& e : *entries) out.push_back(fsops::to_json(e));
      return Reply::value(std::move(out));
    });
  });
  // One handler serves both read commands: each answers the file's bytes as a raw reply.
  auto read_whole = [](App& app, Call& call, Responder respond) {
    path_command(app, call, respond, "path", true, [](auto& path) {
      auto bytes = fsops::read_file(path);
      if (!bytes) return Reply::error(bytes.message());
      return Reply::raw(std::move(*bytes));
    });
  };
  p.command("read_file", read_whole);
  p.command("read_text_file", read_whole);  // UTF-8 bytes; the page decodes them
  p.command("write_file", [](App& app, Call& call, Responder respond) { write_command(app, call, respond, false); });
  p.command("write_text_file", [](App& app, Call& call, Responder respond) { write_command(app, call, respond, true); });
  p.command("stat", [](App& app, Call& call, Responder respond) {
    path_command(app, call, respond, "path", true, [](auto& path) {
      // `stat` follows the last link in both the scope check and the call; `lstat` below follows
      // it in neither.
      auto st = fsops::stat(path, true);
      return st ? Reply::value(std::move(*st)) : Reply::error(st.message());
    });
  });
  p.command("lstat", [](App& app, Call& call, Responder respond) {
    path_command(app, call, respond, "path", false, [](auto& path) {
      auto st = fsops::stat(path, false);
      return st ? Reply::value(std::move(*st)) : Reply::error(st.message());
    });
  });
  p.command("remove", [](App& app, Call& call, Responder respond) {
    auto o = options_arg(call);
    bool recursive = o->is_object() && o->value("recursive", false);
    // The entry itself: removing a link removes the link, not what it points to.
    path_command(app, call, respond, "path", false,
                 [recursive](auto& path) { return status_reply(fsops::remove(path, recursive)); });
  });
  // Builds a handler for two-path commands. Both arguments are read before any pool work, and
  // inside the job `from` is checked before `to`, each with the same `follow` flag. `rename` does
  // not follow, so a link is moved as itself; `copy_file` follows, so the target's contents are
  // copied.
  auto two_paths = [](const char* from_key, const char* to_key, bool follow,
                      Status (*op)(const std::filesystem::path&, const std::filesystem::path&)) {
    return [=](App& app, Call& call, Responder respond) {
      auto from = args::string(call, from_key);
      if (!from) return respond.fail(from.message());
      auto to = args::string(call, to_key);
      if (!to) return respond.fail(to.message());
      auto scope = scope_of(app);
      blocking(app, respond, [scope, from = *from, to = *to, follow, op]() -> Reply {
        auto f = scope->scope.check(from, follow);
        if (!f) return Reply::error(f.message());
        auto t = scope->scope.check(to, follow);
        if (!t) return Reply::error(t.message());
        return status_reply(op(*f, *t));
      });
    };
  };
  p.command("rename", two_paths("oldPath", "newPath", false, fsops::rename));
  p.command("copy_file", two_paths("fromPath", "toPath", true, fsops::copy_file));

  // Handles: open, then read / write / seek, released by plugin:resources|close.
  p.command("open", [](App& app, Call& call, Responder respond) {
    // Options are parsed before the path is read, so bad options fail even when the path is also
    // missing.
    auto o = options_arg(call);
    auto opts = fsops::OpenOptions::from_json(*o);
    if (!opts) return respond.fail(opts.message());
    auto table = ResourceTable::of(app);
    path_command(app, call, respond, "path", true, [opts = *opts, table](auto& path) {
      auto f = fsops::open(path, opts);
      if (!f) return Reply::error(f.message());
      // The new rid is the reply value, and the table holds the handle until it is released.
      return Reply::value(table->add(std::make_shared<FileHandle>(std::move(*f))));
    });
  });
  p.command("read", [](App& app, Call& call, Responder respond) {
    auto rid = args::u32(call, "rid");
    if (!rid) return respond.fail(rid.message());
    auto len = args::u64(call, "len");
    if (!len) return respond.fail(len.message());
    auto h = handle_arg(app, *rid);
    if (!h) return respond.fail(h.message());
    blocking(app, respond, [h = *h, len = *len]() -> Reply {
      // Held for the whole read so that no other read, write or seek on this handle can move the
      // file position halfway through it.
      std::lock_guard lock(h->mutex);
      auto bytes = fsops::read_some(h->file, len);
      return bytes ? Reply::raw(std::move(*bytes)) : Reply::error(bytes.message());
    });
  });
  p.command("write", [](App& app, Call& call, Responder respond) {
    // On a raw body, `rid` comes from a header. `from_chars` must consume the whole text: "12a"
    // stops at 'a' and is refused, empty text is refused, and a value too large for 64 bits gives
    // an error code and is refused.
    std::uint64_t rid_value = 0;
    auto body = std::make_shared<Bytes>();
    if (call.raw) {
      auto h = call.header("x-fs-rid");
      if (!h) return respond.fail(invalid_args_message(call.command, "rid", "the header x-fs-rid is missing"));
      auto [end, ec] = std::from_chars(h->data(), h->data() + h->size(), rid_value);
      if (h->empty() || ec != std::errc() || end != h->data() + h->size())
        return respond.fail(invalid_args_message(call.command, "rid", "the header x-fs-rid isn't a number"));
      *body = std::move(call.body);
    } else {
      return respond.fail(invalid_args_message(call.command, "data", "send the bytes as a raw request body"));
    }
    auto h = handle_arg(app, static_cast<ResourceTable::Rid>(rid_value));
    // A rid above `UINT32_MAX` is refused even when its cast to `Rid` finds a handle.
    if (!h || rid_value > UINT32_MAX) return respond.fail(unknown_resource_message(rid_value));
    blocking(app, respond, [h = *h, body]() -> Reply {
      std::lock_guard lock(h->mutex);
      auto s = fsops::write_all(h->file, *body);
      // The reply is the whole body's length, since `write_all` either writes all of it or fails.
      return s ? Reply::value(body->size()) : Reply::error(s.message());
    });
  });
  p.command("seek", [](App& app, Call& call, Responder respond) {
    auto rid = args::u32(call, "rid");
    if (!rid) return respond.fail(rid.message());
    auto offset = args::i64(call, "offset");
    if (!offset) return respond.fail(offset.message());
    auto whence = args::u32(call, "whence");
    if (!whence) return respond.fail(whence.message());
    auto h = handle_arg(app, *rid);
    if (!h) return respond.fail(h.message());
    blocking(app, respond, [h = *h, offset = *offset, whence = *whence]() -> Reply {
      std::lock_guard lock(h->mutex);
      // `whence` is accepted as any unsigned number and narrowed to `int` before it reaches
      // `seek`.
      auto pos = fsops::seek(h->file, offset, static_cast<int>(whence));
      return pos ? Reply::value(*pos) : Reply::error(pos.message());
    });
  });
  return p;
}

}  // namespace webhost::plugins
