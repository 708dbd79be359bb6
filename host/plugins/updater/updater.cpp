/*
 * Checks manifest addresses for a newer version, downloads it and installs it over the running
 * AppImage. The commands do their network and file work through spawn_blocking and keep results in
 * the app's resource table. check stores an Update (manifest entry plus current version) and
 * download stores the fetched bytes as a Downloaded. install looks both up by id, verifies the
 * minisign signature and replaces the file. https_get is the single HTTPS path: size-limited and
 * restricted to https, including redirects.
 */
#include "updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "minisign.h"
#include "resources.h"

namespace webhost::plugins {

namespace {

// Manifests are cut off above 1 MiB and downloads above 2 GiB (2 << 30 bytes).
constexpr std::size_t kMaxManifest = 1 << 20;
constexpr std::size_t kMaxDownload = std::size_t(2) << 30;

struct Update final : Resource {
  ManifestEntry entry;
  std::string current;
};

struct Downloaded final : Resource {
  Bytes bytes;
};

struct Fetch {
  long status = 0;
  Bytes body;
  std::string error;
};

// One HTTPS GET. `on_length` gets the announced size (or nothing), `on_chunk` each piece.
Fetch https_get(const std::string& url, const UpdaterSettings& s, std::size_t limit,
                const std::function<void(std::optional<std::uint64_t>)>& on_length = {},
                const std::function<void(std::size_t)>& on_chunk = {}) {
  // Passed to libcurl as a raw pointer. It lives on this function's stack through
  // curl_easy_perform and holds pointers to the callbacks, not copies.
  struct Ctx {
    Fetch* out;
    std::size_t limit;
    CURL* curl;
    bool started = false;
    const std::function<void(std::optional<std::uint64_t>)>* on_length;
    const std::function<void(std::size_t)>* on_chunk;
  };
  Fetch out;
  CURL* c = curl_easy_init();
  if (!c) return Fetch{0, {}, "Couldn't start a download."};
  Ctx ctx{&out, limit, c, false, &on_length, &on_chunk};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Only https is allowed, both for the first request and for each of up to 5 redirects.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // A transfer slower than 1 byte per second for 60 seconds is aborted; nothing here limits the
  // total time.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  // Keeps libcurl from using signals for its timeouts, since this runs on worker threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "webhost-updater");
  if (s.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, s.ca_file->c_str());
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ctx);
  // The unary + turns the captureless lambda into a plain function pointer for the C setopt call.
  // Returning anything other than len makes libcurl abort with a write error, which ends up in
  // Fetch::error.
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t size, size_t n, void* data) -> size_t {
    auto* ctx = static_cast<Ctx*>(data);
    std::size_t len = size * n;
    // Runs on the first chunk only. An announced size above the limit aborts before any body is
    // kept. Otherwise on_length gets the size, or nothing when libcurl reports -1 for unknown. An
    // empty body never reaches on_length.
    if (!ctx->started) {
      ctx->started = true;
      curl_off_t total = -1;
      curl_easy_getinfo(ctx->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
      if (total > 0 && std::size_t(total) > ctx->limit) return 0;
      if (*ctx->on_length) (*ctx->on_length)(total >= 0 ? std::optional<std::uint64_t>(total) : std::nullopt);
    }
    // Without an announced size, the limit is enforced here, chunk by chunk.
    if (ctx->out->body.size() + len > ctx->limit) return 0;
    ctx->out->body.insert(ctx->out->body.end(), p, p + len);
    if (*ctx->on_chunk) (*ctx->on_chunk)(len);
    return len;
  });
  CURLcode rc = curl_easy_perform(c);
  // The status is read even after a failed transfer; it stays 0 when no response arrived.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  if (rc != CURLE_OK) out.error = curl_easy_strerror(rc);
  curl_easy_cleanup(c);
  return out;
}

// Tries endpoints in order, but only network failures and statuses other than 200 or 204 move on
// to the next one. 204 means no update; an invalid manifest or version ends the search with an
// error. Only a strictly newer version is returned: 1.3.0 against 1.2.9 compares as 1, while an
// equal version compares as 0 and gives null.
Result<std::shared_ptr<Update>> check(const UpdaterSettings& s, const std::string& current) {
  std::string last = "No update address is configured.";
  for (auto& endpoint : s.endpoints) {
    Fetch f = https_get(endpoint, s, kMaxManifest);
    if (!f.error.empty()) {
      last = "Couldn't reach the update server: " + f.error + ".";
      continue;
    }
    if (f.status == 204) return std::shared_ptr<Update>();
    if (f.status != 200) {
      last = "The update server answered with status " + std::to_string(f.status) + ".";
      continue;
    }
    auto json = Json::parse(f.body.begin(), f.body.end(), nullptr, false);
    if (json.is_discarded()) return fail("The update information isn't valid JSON.");
    auto entry = read_manifest(json, s.target);
    if (!entry) return entry.error();
    auto order = compare_versions(entry->version, current);
    if (!order) return fail("The update's version \"" + entry->version + "\" can't be read.");
    if (*order <= 0) return std::shared_ptr<Update>();
    auto u = std::make_shared<Update>();
    u->entry = *entry;
    u->current = current;
    return u;
  }
  return fail(last);
}

// Started and Progress events are sent from the worker as chunks arrive. Finished is sent only
// after a successful transfer with status 200.
Result<Bytes> download(const UpdaterSettings& s, const Update& u, const Channel& channel) {
  Fetch f = https_get(
      u.entry.url, s, kMaxDownload,
      [&](std::optional<std::uint64_t> length) {
        Json data = Json::object();
        if (length) data["contentLength"] = *length;
        channel.send({{"event", "Started"}, {"data", data}});
      },
      [&](std::size_t n) { channel.send({{"event", "Progress"}, {"data", {{"chunkLength", n}}}}); });
  if (!f.error.empty()) return fail("Couldn't download the update: " + f.error + ".");
  if (f.status != 200) return fail("The update download answered with status " + std::to_string(f.status) + ".");
  channel.send({{"event", "Finished"}});
  return std::move(f.body);
}

// The signature is checked before $APPIMAGE is read, so a bad signature is reported even for a
// copy that can't update itself.
Status install(const UpdaterSettings& s, const Update& u, const Bytes& bytes) {
  auto key = minisign::parse_public_key(s.pubkey);
  if (!key) return key.error();
  if (auto v = minisign::verify(*key, u.entry.signature, bytes); !v)
    return fail(v.message() + " Nothing was installed.");
  const char* appimage = std::getenv("APPIMAGE");
  if (!appimage || *appimage != '/')
    return fail("This copy of the application can't update itself. Install the new version from the download page.");
  return replace_file(appimage, bytes);
}

// The manifest's notes become body and its pub_date becomes date.
Json update_json(ResourceTable::Rid rid, const Update& u) {
  return {{"rid", rid},           {"currentVersion", u.current}, {"version", u.entry.version},
          {"date", u.entry.date}, {"body", u.entry.notes},        {"rawJson", u.entry.raw}};
}

}  // namespace

Result<UpdaterSettings> UpdaterSettings::from_json(const Json& j) {
  if (!j.is_object()) return fail("The updater settings must be an object.");
  UpdaterSettings s;
  if (j.contains("pubkey") && j["pubkey"].is_string()) s.pubkey = j["pubkey"];
  if (j.contains("endpoints") && j["endpoints"].is_array())
    for (auto& e : j["endpoints"])
      if (e.is_string()) s.endpoints.push_back(e);
  if (j.contains("caFile") && j["caFile"].is_string()) s.ca_file = j["caFile"].get<std::string>();
  if (j.contains("target") && j["target"].is_string()) s.target = j["target"];
  if (auto key = minisign::parse_public_key(s.pubkey); !key) return key.error();
  for (auto& e : s.endpoints)
    if (!e.starts_with("https://")) return fail("Update addresses must use https: " + e);
  if (s.endpoints.empty()) return fail("No update address is configured.");
  return s;
}

std::optional<int> compare_versions(const std::string& a_text, const std::string& b_text) {
  struct V {
    long n[3] = {0, 0, 0};
    std::string pre;
  };
  auto parse = [](std::string t) -> std::optional<V> {
    if (!t.empty() && (t[0] == 'v' || t[0] == 'V')) t.erase(0, 1);
    auto plus = t.find('+');
    if (plus != std::string::npos) t.resize(plus);
    V v;
    auto dash = t.find('-');
    if (dash != std::string::npos) v.pre = t.substr(dash + 1), t.resize(dash);
    std::size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
      std::size_t end = t.find('.', pos);
      std::string part = t.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
      v.n[i] = std::stol(part);
      if (i < 2 && end == std::string::npos) return std::nullopt;
      pos = end + 1;
      if (i == 2 && end != std::string::npos) return std::nullopt;
    }
    return v;
  };
  auto a = parse(a_text), b = parse(b_text);
  if (!a || !b) return std::nullopt;
  // Numbers decide first. With equal numbers, a release beats a pre-release, and two pre-releases
  // compare as plain text, so "alpha" < "beta".
  for (int i = 0; i < 3; ++i)
    if (a->n[i] != b->n[i]) return a->n[i] < b->n[i] ? -1 : 1;
  if (a->pre == b->pre) return 0;
  if (a->pre.empty()) return 1;  // a release is newer than its pre-releases
  if (b->pre.empty()) return -1;
  return a->pre < b->pre ? -1 : 1;
}

// notes and pub_date default to empty text. The platform entry is looked up under `target` first
// and under "linux" second. Without a match, a manifest with a top-level url and signature serves
// as its own entry. The url must be https wherever it came from.
Result<ManifestEntry> read_manifest(const Json& m, const std::string& target) {
  if (!m.is_object() || !m.contains("version") || !m["version"].is_string())
    return fail("The update information has no version.");
  ManifestEntry e;
  e.version = m["version"];
  e.notes = m.value("notes", "");
  e.date = m.value("pub_date", "");
  e.raw = m;
  const Json* platform = nullptr;
  if (m.contains("platforms") && m["platforms"].is_object())
    for (auto* key : {target.c_str(), "linux"})
      if (!platform && m["platforms"].contains(key)) platform = &m["platforms"][key];
  if (!platform) {
    if (m.contains("url") && m.contains("signature")) platform = &m;
    else return fail("The update has no download for this system.");
  }
  if (!platform->is_object() || !(*platform)["url"].is_string() || !(*platform)["signature"].is_string())
    return fail("The update's download is incomplete.");
  e.url = (*platform)["url"];
  e.signature = (*platform)["signature"];
  if (!e.url.starts_with("https://")) return fail("The update's download must use https.");
  return e;
}

// The .part file gets the old file's permission bits plus owner rwx, or 0755 when there is no old
// file. fchmod applies these again because open's mode is reduced by the umask and ignored when
// .part already exists. fsync runs before rename so the new contents are on disk first. A rename
// within one folder replaces the file in one step. Any failure removes .part.
Status replace_file(const std::string& path, const std::vector<std::uint8_t>& data) {
  std::string part = path + ".part";
  struct stat st {};
  mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) | 0700 : 0755;
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail("Couldn't write the update beside " + path + ": " + std::strerror(errno) + ".");
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      ::unlink(part.c_str());
      return fail(std::string("Couldn't write the update: ") + std::strerror(e) + ".");
    }
    done += static_cast<std::size_t>(n);
  }
  ::fchmod(fd, mode);
  bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!synced || ::rename(part.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(part.c_str());
    return fail("Couldn't put the update in place: " + std::string(std::strerror(e)) + ".");
  }
  return {};
}

// Invalid settings still build a plugin, but its setup fails with their message and it registers
// no commands.
Plugin updater(const Json& settings_json) {
  Plugin p("updater");
  auto settings = UpdaterSettings::from_json(settings_json);
  if (!settings) {
    std::string message = settings.message();
    p.setup([message](App&) -> Status { return fail(message); });
    return p;
  }
  auto s = std::make_shared<UpdaterSettings>(*settings);
  p.setup([](App& app) -> Status {
    // curl_global_init runs once per process, through the static's initialization.
    static const bool curl_ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!curl_ok) return fail("The download library couldn't start.");
    ResourceTable::of(app);
    return {};
  });
  // The fetch and comparison run on a blocking worker, with the table looked up on the calling
  // thread and captured. A null reply means no newer version.
  p.command("check", [s](App& app, Call&, Responder respond) {
    auto table = ResourceTable::of(app);
    std::string current = app.config().version;
    app.spawn_blocking([s, table, current, respond] {
      auto u = check(*s, current);
      if (!u) return respond.fail(u.message());
      if (!*u) return respond.ok(nullptr);
      auto rid = table->add(*u);
      respond.ok(update_json(rid, **u));
    });
  });
  // Builds both download and download_and_install. With and_install, the bytes are verified and
  // installed directly and never stored. Otherwise they are stored as a Downloaded resource, and
  // its id is the reply.
  auto download_command = [s](bool and_install) {
    return [s, and_install](App& app, Call& call, Responder respond) {
      auto rid = args::u32(call, "rid");
      if (!rid) return respond.fail(rid.message());
      auto channel = Channel::from_arg(app, call, "onEvent");
      if (!channel) return respond.fail(channel.message());
      auto table = ResourceTable::of(app);
      auto update = table->get<Update>(*rid);
      if (!update) return respond.fail(unknown_resource_message(*rid));
      app.spawn_blocking([s, table, update, ch = *channel, and_install, respond] {
        auto bytes = download(*s, *update, ch);
        if (!bytes) return respond.fail(bytes.message());
        if (and_install) {
          auto st = install(*s, *update, *bytes);
          return st ? respond.ok(nullptr) : respond.fail(st.message());
        }
        auto d = std::make_shared<Downloaded>();
        d->bytes = std::move(*bytes);
        respond.ok(table->add(d));
      });
    };
  };
  p.command("download", download_command(false));
  p.command("download_and_install", download_command(true));
  // Needs both ids: the Update supplies the signature and the Downloaded supplies the bytes that
  // install verifies and writes.
  p.command("install", [s](App& app, Call& call, Responder respond) {
    auto update_rid = args::u32(call, "updateRid");
    if (!update_rid) return respond.fail(update_rid.message());
    auto bytes_rid = args::u32(call, "bytesRid");
    if (!bytes_rid) return respond.fail(bytes_rid.message());
    auto table = ResourceTable::of(app);
    auto update = table->get<Update>(*update_rid);
    if (!update) return respond.fail(unknown_resource_message(*update_rid));
    auto bytes = table->get<Downloaded>(*bytes_rid);
    if (!bytes) return respond.fail(unknown_resource_message(*bytes_rid));
    app.spawn_blocking([s, update, bytes, respond] {
      auto st = install(*s, *update, bytes->bytes);
      st ? respond.ok(nullptr) : respond.fail(st.message());
    });
  });
  return p;
}

}  // namespace webhost::plugins
