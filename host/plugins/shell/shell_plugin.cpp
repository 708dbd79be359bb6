/*
 * Runs programs named in the command's scope. execute collects all output and answers after the
 * exit; spawn streams lines to a channel and answers with the pid straight away. parse_request
 * reads the arguments, refuses environment changes and calls resolve_program, which finds a scope
 * entry, checks the arguments and picks the file to run. Processes started by spawn go into a map
 * keyed by pid and shared by every command. stdin_write and kill look children up in that map, the
 * exit callback removes them, and on_exit kills those still listed.
 */
#include "shell_plugin.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "child_process.h"

namespace webhost::plugins {

namespace {

// Returns the text after the last '/', or the whole string if there is none.
std::string base_name(const std::string& s) {
  auto slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

// true admits any argument list, and false or null admits only an empty one. A list admits exactly
// those strings in that order, and anything else admits nothing. For example, ["-v"] admits {"-v"}
// but not {} or {"-v","-q"}.
bool args_admitted(const Json& rule, const std::vector<std::string>& args) {
  if (rule.is_boolean()) return rule.get<bool>() || args.empty();
  if (rule.is_null()) return args.empty();
  if (!rule.is_array() || rule.size() != args.size()) return false;
  for (std::size_t i = 0; i < args.size(); ++i)
    if (!rule[i].is_string() || rule[i].get<std::string>() != args[i]) return false;
  return true;
}

struct Children {
  std::mutex mutex;
  std::map<int, std::shared_ptr<Child>> by_pid;

  // Returns null for a pid that was never stored or was removed after its exit.
  std::shared_ptr<Child> find(int pid) {
    std::lock_guard lock(mutex);
    auto it = by_pid.find(pid);
    return it == by_pid.end() ? nullptr : it->second;
  }
};

struct Parsed {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;
};

Result<Parsed> parse_request(App& app, const Call& call, const ShellOptions& options) {
  auto program = args::string(call, "program");
  if (!program) return program.error();
  Parsed out;
  // A missing or null "args" means no arguments. Any element that isn't a string refuses the whole
  // call.
  if (call.args.contains("args") && !call.args["args"].is_null()) {
    const Json& a = call.args["args"];
    if (!a.is_array()) return fail(invalid_args_message(call.command, "args", "expected a list of texts"));
    for (auto& v : a) {
      if (!v.is_string()) return fail(invalid_args_message(call.command, "args", "expected a list of texts"));
      out.args.push_back(v.get<std::string>());
    }
  }
  bool sidecar = false;
  // sidecar or cwd of the wrong type is ignored, as is options when it isn't an object.
  if (call.args.contains("options") && call.args["options"].is_object()) {
    const Json& o = call.args["options"];
    if (o.contains("sidecar") && o["sidecar"].is_boolean()) sidecar = o["sidecar"].get<bool>();
    if (o.contains("cwd") && o["cwd"].is_string()) out.cwd = o["cwd"].get<std::string>();
    // Environment changes could make the program load other code; they aren't taken.
    if (o.contains("env") && !o["env"].is_null() && !(o["env"].is_object() && o["env"].empty()))
      return fail("Setting environment variables for a program isn't supported.");
  }
  // Without a scope function the list is empty, so every program is refused.
  std::vector<Json> scope = options.scope ? options.scope(call.window, call.full_name()) : std::vector<Json>{};
  auto path = resolve_program(*program, sidecar, out.args, scope, app.config().sidecars, app.executable_dir());
  if (!path) return path.error();
  out.program = *path;
  return out;
}

Json exit_json(const ExitStatus& st) {
  // Each field is null when absent. For example, a process ended by SIGKILL gives a null code and
  // signal 9.
  return {{"code", st.code ? Json(*st.code) : Json(nullptr)}, {"signal", st.signal ? Json(*st.signal) : Json(nullptr)}};
}

}  // namespace

Result<std::filesystem::path> resolve_program(const std::string& program, bool sidecar,
                                              const std::vector<std::string>& args, const std::vector<Json>& scope,
                                              const std::vector<std::string>& sidecars,
                                              const std::filesystem::path& exe_dir) {
  const Json* entry = nullptr;
  // The first entry whose name matches and whose sidecar flag equals the request's wins. Entries
  // without a string name are skipped. A sidecar may be requested by its full listed name or by
  // its file name alone.
  for (auto& v : scope) {
    if (!v.is_object() || !v.contains("name") || !v["name"].is_string()) continue;
    std::string name = v["name"];
    bool is_sidecar = v.value("sidecar", false);
    if (is_sidecar != sidecar) continue;
    if (name == program || (sidecar && base_name(name) == program)) {
      entry = &v;
      break;
    }
  }
  if (!entry) return fail("The program \"" + program + "\" isn't allowed to run.");
  if (!args_admitted(entry->contains("args") ? (*entry)["args"] : Json(nullptr), args))
    return fail("These arguments aren't allowed for \"" + program + "\".");
  std::filesystem::path path;
  // A sidecar must also appear in the configured list, compared by file name, and runs from the
  // executable's folder. Any other program runs the entry's "cmd", never the requested name.
  if (sidecar) {
    std::string file = base_name((*entry)["name"]);
    bool listed = false;
    for (auto& s : sidecars) listed |= base_name(s) == file;
    if (!listed) return fail("The program \"" + program + "\" isn't allowed to run.");
    path = exe_dir / file;
  } else {
    if (!entry->contains("cmd") || !(*entry)["cmd"].is_string())
      return fail("The program \"" + program + "\" isn't allowed to run.");
    path = (*entry)["cmd"].get<std::string>();
  }
  // Requires the file to exist and be executable, and reports the path that was checked.
  if (::access(path.c_str(), X_OK) != 0)
    return fail("The program \"" + program + "\" can't be found at " + path.string() + ".");
  return path;
}

Plugin shell(ShellOptions options) {
  auto children = std::make_shared<Children>();
  Plugin p("shell");

  p.command("execute", [options](App& app, Call& call, Responder respond) {
    auto req = parse_request(app, call, options);
    if (!req) return respond.fail(req.message());
    // The reader thread appends under this mutex, and the exit callback reads under it.
    struct Collected {
      std::mutex mutex;
      std::string out, err;
    };
    auto collected = std::make_shared<Collected>();
    ChildSink sink;
    sink.output = [collected](Stream s, std::span<const std::uint8_t> d) {
      std::lock_guard lock(collected->mutex);
      (s == Stream::Stdout ? collected->out : collected->err).append(d.begin(), d.end());
    };
    sink.exited = [collected, respond](const ExitStatus& st) {
      Json out = exit_json(st);
      std::lock_guard lock(collected->mutex);
      out["stdout"] = collected->out;
      out["stderr"] = collected->err;
      respond.ok(std::move(out));
    };
    // With keep_stdin false, the child sees end-of-file on its input at once. The Child is never
    // put in children, so stdin_write and kill can't find it. The reader thread's reference keeps
    // it alive, and the reply comes from exited.
    auto child = Child::spawn({req->program, req->args, req->cwd, false}, std::move(sink));
    if (!child) return respond.fail(child.message());
  });

  p.command("spawn", [options, children](App& app, Call& call, Responder respond) {
    auto channel = Channel::from_arg(app, call, "onEvent");
    if (!channel) return respond.fail(channel.message());
    auto req = parse_request(app, call, options);
    if (!req) return respond.fail(req.message());
    struct Lines {
      std::mutex mutex;
      LineSplitter out, err;
    };
    auto lines = std::make_shared<Lines>();
    auto pid_slot = std::make_shared<int>(-1);
    ChildSink sink;
    // Each stream has its own splitter. The shared mutex keeps feed and finish from running at the
    // same time.
    sink.output = [lines, ch = *channel](Stream s, std::span<const std::uint8_t> d) {
      std::lock_guard lock(lines->mutex);
      const char* event = s == Stream::Stdout ? "Stdout" : "Stderr";
      (s == Stream::Stdout ? lines->out : lines->err).feed(d, [&](std::string line) {
        ch.send({{"event", event}, {"payload", std::move(line)}});
      });
    };
    // Partial lines are flushed before "Terminated" is sent, so all output reaches the channel
    // before the exit event.
    sink.exited = [lines, ch = *channel, children, pid_slot](const ExitStatus& st) {
      {
        std::lock_guard lock(lines->mutex);
        lines->out.finish([&](std::string l) { ch.send({{"event", "Stdout"}, {"payload", std::move(l)}}); });
        lines->err.finish([&](std::string l) { ch.send({{"event", "Stderr"}, {"payload", std::move(l)}}); });
      }
      ch.send({{"event", "Terminated"}, {"payload", exit_json(st)}});
      std::lock_guard lock(children->mutex);  // also waits until the spawn has stored the pid
      children->by_pid.erase(*pid_slot);
    };
    // The pid is known only after the start; the exit callback reads it after that.
    std::lock_guard hold(children->mutex);
    // If spawn fails, the sink is dropped without ever being called, and the lock is released on
    // return.
    auto child = Child::spawn({req->program, req->args, req->cwd, true}, std::move(sink));
    if (!child) return respond.fail(child.message());
    *pid_slot = (*child)->pid();
    children->by_pid[(*child)->pid()] = *child;
    // Answers with the pid straight away; output and the exit arrive later as channel events.
    respond.ok((*child)->pid());
  });

  p.command("stdin_write", [children](App& app, Call& call, Responder respond) {
    auto pid = args::u32(call, "pid");
    if (!pid) return respond.fail(pid.message());
    auto buffer = args::value(call, "buffer");
    if (!buffer) return respond.fail(buffer.message());
    auto data = std::make_shared<std::vector<std::uint8_t>>();
    // Text is sent as its raw bytes. A list must hold only integers from 0 to 255.
    if (buffer->is_string()) {
      auto s = buffer->get<std::string>();
      data->assign(s.begin(), s.end());
    } else if (buffer->is_array()) {
      for (auto& b : *buffer) {
        if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
          return respond.fail(invalid_args_message(call.command, "buffer", "expected text or a list of bytes"));
        data->push_back(b.get<std::uint8_t>());
      }
    } else {
      return respond.fail(invalid_args_message(call.command, "buffer", "expected text or a list of bytes"));
    }
    auto child = children->find(static_cast<int>(*pid));
    if (!child) return respond.fail("No process with the id " + std::to_string(*pid) + " was started here.");
    // Writing can block while the child's input pipe is full, so it runs on the blocking pool. The
    // data is shared so it outlives this handler.
    app.spawn_blocking([child, data, respond] {
      auto s = child->write_stdin(*data);
      s ? respond.ok(nullptr) : respond.fail(s.message());
    });
  });

  p.command("kill", [children](App&, Call& call, Responder respond) {
    auto cmd = args::optional_string(call, "cmd");
    if (!cmd) return respond.fail(cmd.message());
    // cmd may be absent; when present it must be "killChild".
    if (*cmd && **cmd != "killChild") return respond.fail(invalid_args_message(call.command, "cmd", "expected \"killChild\""));
    auto pid = args::u32(call, "pid");
    if (!pid) return respond.fail(pid.message());
    auto child = children->find(static_cast<int>(*pid));
    if (!child) return respond.fail("No process with the id " + std::to_string(*pid) + " was started here.");
    // Fails with "already ended" if the process was reaped while its entry was still in the map.
    auto s = child->kill();
    s ? respond.ok(nullptr) : respond.fail(s.message());
  });

  p.on_exit([children](App&) {
    std::lock_guard lock(children->mutex);
    // Errors are ignored. Only processes started by spawn are listed here.
    for (auto& [pid, child] : children->by_pid) (void)child->kill();
  });
  return p;
}

}  // namespace webhost::plugins
