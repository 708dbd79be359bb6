/*
 * Writes crash reports into one folder from the fatal-signal handlers, the terminate handler and
 * panic, and hands them back later. The writing path works in fixed buffers with raw system calls.
 * It makes the folder, refuses when the folder is full, writes and syncs a hidden temporary file,
 * then links it to a millisecond name that no other report holds. install_crash_log fills the
 * process-wide CrashFolder once before any handler can use it. The per-thread t_reported flag
 * keeps one failure from being written twice as the process goes down.
 */
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "crash_log/crash_log.h"
#include "decimal.h"

#ifndef RENAME_NOREPLACE
// Fallback value for the renameat2 flag when the system headers lack it.
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace quorvel::crash_log {

namespace {

// A path built in a fixed buffer; too long a path makes every call with it fail.
struct PathBuf {
  char text[4096 + 128];
  std::size_t len = 0;
  bool ok = true;
  void add(std::string_view s) {
    // The >= leaves room for the terminating null. Once a piece overflows, ok stays false even if
    // a later, shorter piece fits, so callers check ok after building.
    if (len + s.size() >= sizeof text) {
      ok = false;
      return;
    }
    std::memcpy(text + len, s.data(), s.size());
    len += s.size();
    text[len] = '\0';
  }
  void add_u64(std::uint64_t v) { add(Decimal(v).text()); }
};

// mkdir -p; true when the folder exists afterwards (as far as mkdir can tell).
bool make_folders(const char* folder, std::size_t len) {
  PathBuf p;
  p.add(std::string_view(folder, len));
  if (!p.ok) return false;
  // Each slash after the first byte is briefly replaced by a null to create that prefix. Only the
  // final mkdir decides the answer, so a failure on a parent shows up there.
  for (std::size_t i = 1; i < p.len; ++i) {
    if (p.text[i] != '/') continue;
    p.text[i] = '\0';
    mkdir(p.text, 0755);
    p.text[i] = '/';
  }
  return mkdir(p.text, 0755) == 0 || errno == EEXIST;
}

// Entries in the folder other than "." and "..", or -1 when it can't be listed.
int count_entries(const char* folder) {
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  alignas(8) char buf[8192];
  int count = 0;
  for (;;) {
    // Reads raw records with getdents64 into a stack buffer instead of using opendir, so nothing
    // is allocated; d_reclen steps to the next record.
    long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n < 0) {
      count = -1;
      break;
    }
    if (n == 0) break;
    for (long off = 0; off < n;) {
      auto* d = reinterpret_cast<struct dirent64*>(buf + off);
      const char* name = d->d_name;
      bool dots = name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
      if (!dots) ++count;
      off += d->d_reclen;
    }
  }
  close(fd);
  return count;
}

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    // Partial writes continue from where they stopped, and EINTR retries.
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Gives `from` the name `to` unless `to` exists: 0, EEXIST, or another errno.
int place_without_replacing(const char* from, const char* to) {
  // link fails with EEXIST when the name is taken, so an existing report is never replaced; on
  // success the temporary name is removed.
  if (link(from, to) == 0) {
    unlink(from);
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  // File systems without hard links.
  if (syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  return errno;
}

}  // namespace

std::uint64_t now_ms() {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

bool CrashFolder::assign(const std::filesystem::path& folder, std::string_view version) {
  const std::string& f = folder.native();
  // An empty folder is refused, which also keeps assigned() false; the folder buffer must leave
  // room for a terminating null.
  if (f.empty() || f.size() >= sizeof folder_ || version.size() > kMaxVersion) return false;
  std::memcpy(folder_, f.data(), f.size());
  folder_[f.size()] = '\0';
  folder_len_ = f.size();
  std::memcpy(version_, version.data(), version.size());
  version_len_ = version.size();
  return true;
}

bool CrashFolder::write(const Panic& panic, std::uint64_t at) const {
  if (!assigned()) return false;
  if (!make_folders(folder_, folder_len_)) return false;
  // Every entry counts; an unreadable listing doesn't stop the report.
  if (count_entries(folder_) >= kMaxEntries) return false;

  char text[kReportCapacity];
  std::size_t len = encode_report(text, at, panic, std::string_view(version_, version_len_));
  if (len == 0) return false;

  // A name that is never taken as a report, unique to this thread.
  PathBuf tmp;
  tmp.add(std::string_view(folder_, folder_len_));
  tmp.add("/.");
  tmp.add_u64(at);
  tmp.add("-");
  tmp.add_u64(static_cast<std::uint64_t>(getpid()));
  tmp.add("-");
  tmp.add_u64(static_cast<std::uint64_t>(syscall(SYS_gettid)));
  tmp.add(".part");
  if (!tmp.ok) return false;
  // O_NOFOLLOW keeps a symbolic link at the temporary name from redirecting the write.
  int fd = open(tmp.text, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  // The data is synced before the file gets its final name, so a report that appears is complete.
  // On any failure the temporary file is removed.
  bool written = write_all(fd, text, len) && fsync(fd) == 0;
  if (close(fd) != 0) written = false;
  if (!written) {
    unlink(tmp.text);
    return false;
  }

  // Another report of the same millisecond keeps its file: take the next free one.
  for (std::uint64_t ms = at; ms < at + 1000; ++ms) {
    PathBuf name;
    name.add(std::string_view(folder_, folder_len_));
    name.add("/");
    name.add_u64(ms);
    name.add("-panic.json");
    if (!name.ok) break;
    // Up to 1000 successive names are tried. Any error other than EEXIST stops the search, and the
    // temporary file is then removed.
    int r = place_without_replacing(tmp.text, name.text);
    if (r == 0) return true;
    if (r != EEXIST) break;
  }
  unlink(tmp.text);
  return false;
}

std::vector<std::string> CrashFolder::take() const {
  std::vector<std::string> out;
  if (!assigned()) return out;
  std::error_code ec;
  std::vector<std::filesystem::path> entries;
  // Unlike write, take allocates through std::filesystem and std::string.
  std::filesystem::directory_iterator it(folder(), ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  for (const auto& path : crash_report_files(std::move(entries))) {
    std::string text;
    bool read_ok = false;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char buf[16384];
      read_ok = true;
      for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) read_ok = false;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
      }
      close(fd);
    }
    // Each chosen file is unlinked whether or not it was read, so a broken report doesn't come
    // back. Unreadable and non-UTF-8 texts are then dropped.
    unlink(path.c_str());
    if (!read_ok) continue;
    if (valid_utf8(text)) out.push_back(std::move(text));
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// The process-wide log and its handlers

namespace {

CrashFolder g_folder;
// The first install call claims the log even when its folder is refused. g_installed turns on only
// after the folder is assigned, and every handler checks it.
std::atomic<bool> g_claimed{false};
std::atomic<bool> g_installed{false};
std::terminate_handler g_previous_terminate = nullptr;

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Indexed by signal number; on_fatal_signal chains to the action saved here.
struct sigaction g_previous_actions[NSIG];

// Set once this thread's failure has been reported, so the abort that follows a panic or
// an uncaught exception doesn't add a second report.
__attribute__((tls_model("initial-exec"))) thread_local volatile sig_atomic_t t_reported = 0;

alignas(16) char g_alt_stack[256 * 1024];

const char* signal_message(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV: invalid memory reference";
    case SIGBUS: return "SIGBUS: bus error";
    case SIGFPE: return "SIGFPE: arithmetic error";
    case SIGILL: return "SIGILL: illegal instruction";
    case SIGABRT: return "SIGABRT: aborted";
    default: return "fatal signal";
  }
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  // errno is saved and restored so the interrupted code sees its own value.
  int saved_errno = errno;
  if (!t_reported) {
    t_reported = 1;
    write_crash_report({signal_message(sig), "", 0, 0});
  }
  const struct sigaction& previous = g_previous_actions[sig];
  // A handler that was in force before gets the signal next, with siginfo when it asked for it.
  if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
    previous.sa_sigaction(sig, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(sig);
  } else {
    // The default action: a fault comes back when the instruction runs again; a signal
    // sent by a process is sent once more and taken when this handler returns.
    sigaction(sig, &previous, nullptr);
    // si_code <= 0 marks a signal sent by a process, such as the one raised inside abort. Those
    // are raised again; faults are not.
    if (info == nullptr || info->si_code <= 0) raise(sig);
  }
  errno = saved_errno;
}

void on_terminate() {
  if (!t_reported) {
    t_reported = 1;
    std::string message;
    // Only std::exception, std::string and C-string payloads give a message. Any other payload, or
    // no current exception, leaves it empty.
    if (auto e = std::current_exception()) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        message = x.what();
      } catch (const std::string& s) {
        message = s;
      } catch (const char* s) {
        message = s ? s : "";
      } catch (...) {
      }
    }
    write_crash_report({message, "", 0, 0});
  }
  // abort follows in case the previous handler returns.
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

// Source paths relative to the project, as the web collector keeps them.
std::string_view project_relative(std::string_view file) {
#ifdef QUORVEL_SOURCE_ROOT
  constexpr std::string_view root = QUORVEL_SOURCE_ROOT "/";
  if (file.starts_with(root)) return file.substr(root.size());
#endif
#ifdef QUORVEL_SOURCE_FROM_BUILD
  constexpr std::string_view from_build = QUORVEL_SOURCE_FROM_BUILD "/";
  // A macro defined empty leaves only the slash, which size() > 1 rejects, so nothing is stripped.
  if (from_build.size() > 1 && file.starts_with(from_build)) return file.substr(from_build.size());
#endif
  return file;
}

}  // namespace

void install_crash_log(const std::filesystem::path& folder, std::string_view version) {
  // exchange lets only the first call proceed, even when several threads call at once.
  if (g_claimed.exchange(true)) return;
  if (!g_folder.assign(folder, version)) return;
  g_installed.store(true);

  // std::set_terminate answers the old handler, which on_terminate calls afterwards.
  g_previous_terminate = std::set_terminate(on_terminate);

  // Stack overflows of the first thread still get their report.
  stack_t alt{};
  alt.ss_sp = g_alt_stack;
  alt.ss_size = sizeof g_alt_stack;
  sigaltstack(&alt, nullptr);
  for (int sig : kSignals) {
    struct sigaction action{};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // SA_ONSTACK runs the handler on the alternate stack on threads that have one; the previous
    // action is kept for chaining.
    sigaction(sig, &action, &g_previous_actions[sig]);
  }
}

bool crash_log_installed() { return g_installed.load(); }

void write_crash_report(const Panic& panic) {
  if (!g_installed.load()) return;
  // The report is stamped with the current wall-clock milliseconds.
  g_folder.write(panic, now_ms());
}

std::vector<std::string> take_crash_reports() {
  if (!g_installed.load()) return {};
  return g_folder.take();
}

void panic(std::string_view message, std::source_location where) {
  std::string_view file = project_relative(where.file_name());
  // Because t_reported is set here, the SIGABRT from the abort below only chains and writes no
  // second report.
  if (!t_reported) {
    t_reported = 1;
    write_crash_report({message, file, static_cast<std::uint32_t>(where.line()), static_cast<std::uint32_t>(where.column())});
  }
  char name[32] = "<unnamed>";
  pthread_getname_np(pthread_self(), name, sizeof name);
  std::fprintf(stderr, "thread '%s' panicked at %.*s:%u:%u:\n%.*s\n", name, static_cast<int>(file.size()), file.data(),
               static_cast<unsigned>(where.line()), static_cast<unsigned>(where.column()), static_cast<int>(message.size()),
               message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace quorvel::crash_log
