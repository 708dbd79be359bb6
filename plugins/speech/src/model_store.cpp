/*
 * Finds, downloads and verifies the Whisper model files, and maps language tags to a model and to
 * Whisper's language codes. ensure_model checks the CPU, returns an existing file, and otherwise
 * takes a per-file lock before calling download, which tries each configured source in order
 * through libcurl. Transfer holds one request's state: its header callback decides when a
 * successful final response begins, its body callback writes to a part file while feeding a
 * SHA-256 digest, and its progress callback watches the shared cancel flag. The part file is
 * renamed to the model name only after fsync and a hash match.
 */
#include "speech/model_store.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>

#include "speech/whisper_engine.h"
#include "whisper.h"

namespace speech {
namespace fs = std::filesystem;

// The repository path is placed between each source and the file name, so every source must serve
// the same path layout.
ModelStoreConfig ModelStoreConfig::defaults() {
  ModelStoreConfig c;
  c.sources = {"https://app.quorvel.app/models", "https://huggingface.co"};
  c.repository_path = "ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1";
  c.english = {"ggml-base.en.bin", "a03779c86df3323075f5e796cb2ce5029f00ec8869eee3fdfb897afe36c6d002", 147964211};
  c.multilingual = {"ggml-base.bin", "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe", 147951465};
  return c;
}

// Returns the text before the first '-' or '_', or the whole tag when neither occurs. For example,
// "en-US" gives "en", "zh_Hant_TW" gives "zh" and "" gives "".
std::string primary_subtag(const std::string& tag) { return tag.substr(0, tag.find_first_of("-_")); }

namespace {

// This is an exact, case-insensitive match of two letters. "eng" or "e" does not count, so such
// tags get the multilingual model.
bool is_en(const std::string& subtag) {
  return subtag.size() == 2 && (subtag[0] == 'e' || subtag[0] == 'E') && (subtag[1] == 'n' || subtag[1] == 'N');
}

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A status error counts as absent, so an unreadable path leads to a download attempt rather than
// an error.
bool exists_at(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

// One download per model at a time: every download of a model writes the same part file.
std::shared_ptr<std::timed_mutex> download_lock(const fs::path& part) {
  // Slots hold weak pointers, so a mutex lives only while some caller holds it. An expired slot
  // gets a fresh mutex on the next request.
  static std::mutex registry_mutex;
  static std::map<std::string, std::weak_ptr<std::timed_mutex>> registry;
  std::lock_guard lock(registry_mutex);
  auto& slot = registry[part.string()];
  auto m = slot.lock();
  if (!m) {
    m = std::make_shared<std::timed_mutex>();
    slot = m;
  }
  return m;
}

// Each byte becomes two lowercase hex digits, high nibble first; 0xA5 gives "a5". The expected
// checksum is compared in this lowercase form.
std::string hex(const unsigned char* bytes, unsigned n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (unsigned i = 0; i < n; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

// Strips trailing CR, LF, spaces and tabs, then leading spaces and tabs. For example, " 1234\r\n"
// gives "1234".
std::string trim_header_value(std::string v) {
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t')) v.pop_back();
  std::size_t start = 0;
  while (start < v.size() && (v[start] == ' ' || v[start] == '\t')) ++start;
  return v.substr(start);
}

// State of one request to one source.
struct Transfer {
  // Both pointers refer to the caller's objects, which must outlive curl_easy_perform.
  const CancelFlag* cancel = nullptr;
  const ProgressFn* progress = nullptr;
  fs::path part;
  // This is the size from the model table, used as the total when no valid Content-Length arrives.
  std::uint64_t table_size = 0;

  CURL* curl = nullptr;
  // Set only by a 2xx final response. Until then, body bytes are discarded, and a failure lets the
  // caller try the next source.
  bool responded = false;
  // Reset at each status line, so after redirects only the last response's header counts.
  std::optional<std::string> content_length;
  int fd = -1;
  EVP_MD_CTX* digest = nullptr;
  std::uint64_t total = 0, downloaded = 0, last_reported = 0;
  bool cancelled = false;
  std::optional<webhost::Error> local_error;

  ~Transfer() {
    close_part();
    if (digest) EVP_MD_CTX_free(digest);
  }
  bool is_cancelled() const { return *cancel && (*cancel)->load(); }
  void close_part() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  void discard_part() {
    close_part();
    std::error_code ec;
    fs::remove(part, ec);
  }

  // The final response's headers are complete: from here on this source has answered.
  bool begin_body() {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200 || code >= 300) return true;  // a redirect or an error status: not ours
    responded = true;
    // A missing or unparsable length falls back to the table size. For example, "abc" parses to
    // nullopt, so total becomes table_size.
    auto parsed = content_length ? parse_content_length(*content_length) : std::nullopt;
    total = parsed.value_or(table_size);
    // O_TRUNC drops any leftover from an earlier attempt, because each download starts from byte
    // zero.
    fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      local_error = io_error(std::error_code(errno, std::generic_category()));
      // Returning false makes on_header return 0, which aborts the transfer. download then returns
      // local_error.
      return false;
    }
    digest = EVP_MD_CTX_new();
    EVP_DigestInit_ex(digest, EVP_sha256(), nullptr);
    return true;
  }

  static size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string line(data, size * n);
    // Each response in a redirect chain starts with its own status line.
    if (line.rfind("HTTP/", 0) == 0) {
      t->content_length.reset();
    } else if (line == "\r\n" || line == "\n") {
      // A blank line ends one response's headers.
      if (!t->begin_body()) return 0;
    } else {
      auto colon = line.find(':');
      // Header names are matched case-insensitively.
      if (colon != std::string::npos && ascii_lower(line.substr(0, colon)) == "content-length")
        t->content_length = trim_header_value(line.substr(colon + 1));
    }
    return size * n;
  }

  // libcurl calls this periodically even while no data arrives, so a cancel also ends a stalled
  // connection. A nonzero return makes libcurl abort the transfer.
  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (!t->is_cancelled()) return 0;
    t->cancelled = true;
    return 1;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t len = size * n;
    // Bodies of redirects and error responses are accepted and dropped, so they never reach the
    // part file.
    if (!t->responded) return len;
    if (t->is_cancelled()) {
      t->cancelled = true;
      return 0;
    }
    std::size_t off = 0;
    while (off < len) {
      // Loops over short writes, and EINTR retries the remaining bytes.
      ssize_t w = ::write(t->fd, data + off, len - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        t->local_error = io_error(std::error_code(errno, std::generic_category()));
        return 0;
      }
      off += static_cast<std::size_t>(w);
    }
    // The digest is fed only after the whole chunk is written, so the hash covers exactly the
    // bytes in the part file.
    EVP_DigestUpdate(t->digest, data, len);
    t->downloaded += len;
    // Progress fires every kProgressStep bytes, and again when downloaded equals total.
    if (t->downloaded == t->total || t->downloaded - t->last_reported >= kProgressStep) {
      if (*t->progress) (*t->progress)(t->downloaded, t->total);
      t->last_reported = t->downloaded;
    }
    return len;
  }
};

// Constructed once through a function-local static in download, so curl_global_init runs before
// the first handle is created.
struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

Result<fs::path> download(const ModelStoreConfig& config, const fs::path& models_dir, const ModelFile& model,
                          const CancelFlag& cancel, const ProgressFn& progress) {
  static CurlGlobal global;
  const fs::path model_path = models_dir / model.file_name;
  const fs::path part = models_dir / (model.file_name + ".part");
  // A cancel seen before any request returns without opening a connection.
  if (cancel && cancel->load()) return speech_error(kDownloadCancelled);

  // Keeps the most recent source's failure for the final message when no source answers. The
  // initial text covers an empty source list.
  std::string last_failure = "no download source is configured";
  for (const std::string& base : config.sources) {
    std::string url = base + "/" + config.repository_path + "/" + model.file_name;
    Transfer t;
    t.cancel = &cancel;
    t.progress = &progress;
    t.part = part;
    t.table_size = model.size;
    t.curl = curl_easy_init();
    if (!t.curl) {
      last_failure = "the HTTP client could not be created";
      continue;
    }
    // The buffer is zeroed so that an empty first byte means libcurl left no message.
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = curl_slist_append(nullptr, "X-Quorvel-Client: app");
    curl_easy_setopt(t.curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(t.curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(t.curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(t.curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(t.curl, CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(t.curl, CURLOPT_REDIR_PROTOCOLS_STR, "https,http");
    // With this option, an HTTP status of 400 or above ends the transfer with
    // CURLE_HTTP_RETURNED_ERROR.
    curl_easy_setopt(t.curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(t.curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(t.curl, CURLOPT_BUFFERSIZE, static_cast<long>(kDownloadBuffer));
    curl_easy_setopt(t.curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(t.curl, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(t.curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &t);
    if (!config.ca_file.empty()) curl_easy_setopt(t.curl, CURLOPT_CAINFO, config.ca_file.c_str());
    // No time limit on the connection or the reads: a slow source may take as long as it
    // needs. libcurl's connect time-out can't be switched off (0 means its 300 s default),
    // so it is set beyond any real wait. Cancelling is what ends a source that hangs: the
    // progress callback runs while nothing arrives too.
    curl_easy_setopt(t.curl, CURLOPT_CONNECTTIMEOUT_MS, LONG_MAX);
    curl_easy_setopt(t.curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(t.curl, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(t.curl, CURLOPT_XFERINFODATA, &t);
    CURLcode rc = curl_easy_perform(t.curl);
    long status = 0;
    // The status is read before cleanup, because the handle is invalid afterwards.
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(t.curl);
    curl_slist_free_all(headers);

    // Cancellation is checked first, so a cancel deletes the part file even when curl also reports
    // an error.
    if (t.cancelled) {
      t.discard_part();
      return speech_error(kDownloadCancelled);
    }
    // A local write or open error is final: the part file is closed but left on disk, and no other
    // source is tried.
    if (t.local_error) {
      t.close_part();
      return *t.local_error;
    }
    // No 2xx response arrived, so this source is skipped. For example, a 404 records "http status:
    // 404" and the loop moves on.
    if (!t.responded) {
      if (rc == CURLE_HTTP_RETURNED_ERROR)
        last_failure = "http status: " + std::to_string(status);
      else
        last_failure = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
      continue;
    }
    // A source answered: every later failure is final.
    if (rc != CURLE_OK) {
      t.close_part();
      return speech_error(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
    }
    // A cancel raised after the last callback still discards the finished part file.
    if (t.is_cancelled()) {
      t.discard_part();
      return speech_error(kDownloadCancelled);
    }
    // The data is flushed before the rename, so the model file never names a partly written file.
    if (::fsync(t.fd) != 0) {
      auto ec = std::error_code(errno, std::generic_category());
      t.close_part();
      return io_error(ec);
    }
    t.close_part();
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned md_len = 0;
    EVP_DigestFinal_ex(t.digest, md, &md_len);
    // A mismatch deletes the part file, so the next attempt starts anew.
    if (hex(md, md_len) != model.sha256) {
      t.discard_part();
      return speech_error(kDownloadCorrupted);
    }
    std::error_code ec;
    fs::rename(part, model_path, ec);
    // The part file stays on disk when the rename fails.
    if (ec) return io_error(ec);
    return model_path;
  }
  // Reached only when no source answered with a 2xx status.
  return speech_error("Couldn't download the speech model: " + last_failure);
}

}  // namespace

// Only a tag whose primary subtag is "en", in any case, gets the English model. No tag, "" or
// "fr-FR" gets the multilingual one.
const ModelFile& model_for_language(const ModelStoreConfig& config, const std::optional<std::string>& tag) {
  if (tag && is_en(primary_subtag(*tag))) return config.english;
  return config.multilingual;
}

Result<fs::path> ensure_model(const ModelStoreConfig& config, const fs::path& models_dir, const ModelFile& model,
                              const CancelFlag& cancel, const ProgressFn& progress) {
  // The CPU check comes first, so a machine that fails it gets that error and nothing is
  // downloaded.
  if (auto cpu = check_cpu_features(); !cpu) return cpu.error();
  const fs::path model_path = models_dir / model.file_name;
  if (exists_at(model_path)) return model_path;
  std::error_code ec;
  fs::create_directories(models_dir, ec);
  if (ec) return io_error(ec);

  // The key is the part path, so two callers for the same model in the same directory share one
  // mutex. Different models can download in parallel.
  auto lock = download_lock(models_dir / (model.file_name + ".part"));
  std::unique_lock guard(*lock, std::defer_lock);
  // Waits in 100 ms slices so that a cancel is noticed while another caller downloads. guard
  // releases the lock when this function returns, after download.
  while (!guard.try_lock_for(std::chrono::milliseconds(100))) {
    if (cancel && cancel->load()) return speech_error(kDownloadCancelled);
  }
  // Another caller may have finished the same download while this one waited.
  if (exists_at(model_path)) return model_path;
  return download(config, models_dir, model, cancel, progress);
}

// Only reports and never downloads. The size is shown in decimal megabytes, rounded down; for
// example, 147,500,000 bytes shows as 147 MB.
Availability whisper_availability(const ModelStoreConfig& config, const fs::path& models_dir, const std::string& tag) {
  if (auto cpu = check_cpu_features(); !cpu) return {false, "whisper", cpu.message()};
  const ModelFile& model = model_for_language(config, tag);
  if (exists_at(models_dir / model.file_name)) return {true, "whisper", std::nullopt};
  return {true, "whisper",
          "Uses a local Whisper model; the first start downloads it (" + std::to_string(model.size / 1000000) + " MB)."};
}

// Accepts an optional '+' followed by digits only, so "", "+", "12 " or "-5" give nullopt. The
// overflow test keeps n*10+d within UINT64_MAX: "18446744073709551615" passes, while
// "18446744073709551616" fails.
std::optional<std::uint64_t> parse_content_length(const std::string& value) {
  for (char c : value)
    if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return std::nullopt;
  std::size_t i = 0;
  if (i < value.size() && value[i] == '+') ++i;
  if (i == value.size()) return std::nullopt;
  std::uint64_t n = 0;
  for (; i < value.size(); ++i) {
    char c = value[i];
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// Lowercases the primary subtag and maps some alternative codes to the ones Whisper uses. For
// example, "yue-HK" gives "zh" and "NB-no" gives "no". When Whisper's lookup doesn't know the
// code, the result falls back to "auto".
std::string whisper_language_code(const std::string& tag) {
  std::string code = ascii_lower(primary_subtag(tag));
  static const std::map<std::string, std::string> replacements = {
      {"yue", "zh"}, {"cmn", "zh"}, {"fil", "tl"}, {"nb", "no"}, {"jv", "jw"}, {"iw", "he"}, {"in", "id"}, {"ji", "yi"}};
  if (auto it = replacements.find(code); it != replacements.end()) code = it->second;
  // whisper's lookup takes a C string; a tag holding NUL is no language it knows.
  if (code.empty() || code.find('\0') != std::string::npos) return "auto";
  silence_whisper_logs();
  if (whisper_lang_id(code.c_str()) < 0) return "auto";
  return code;
}

}  // namespace speech
