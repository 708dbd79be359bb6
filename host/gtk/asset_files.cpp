/*
 * Streams media files to pages over libsoup, with byte-range support, in 256 KiB chunks.
 * answer_asset checks the path through the admission callback, opens and stats the file, and sets
 * headers. It answers a Range header with 206 or 416. It then hands a heap Transfer to the
 * message's signals: each "wrote-chunk" reads and queues the next chunk, and "finished"
 * disconnects both handlers and frees the Transfer, which closes the file.
 */
#include "asset_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "../common/byte_range.h"
#include "webhost/glib_ptr.h"
#include "webhost/webfiles.h"

namespace webhost {

namespace {

constexpr std::size_t kChunk = 256 * 1024;

// One response body being streamed from a file in chunks.
struct Transfer {
  int fd = -1;
  std::uint64_t offset = 0, left = 0;
  ~Transfer() {
    if (fd >= 0) ::close(fd);
  }
};

// pread at the Transfer's own offset leaves the descriptor's shared file position untouched. When
// nothing is left, the body is completed instead.
void send_next_chunk(SoupServerMessage* msg, Transfer* t) {
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  if (t->left == 0) {
    soup_message_body_complete(body);
    return;
  }
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, t->left));
  GChars buf(static_cast<gchar*>(g_malloc(n)));
  ssize_t got = ::pread(t->fd, buf.get(), n, static_cast<off_t>(t->offset));
  if (got <= 0) {  // the file shrank under us: end the body short, the client sees it
    t->left = 0;
    soup_message_body_complete(body);
    return;
  }
  t->offset += static_cast<std::uint64_t>(got);
  t->left -= static_cast<std::uint64_t>(got);
  // The buffer's ownership passes to the message body, which frees it after writing.
  soup_message_body_append_take(body, reinterpret_cast<guchar*>(buf.release()), static_cast<gsize>(got));
}

}  // namespace

void asset_headers(SoupServerMessage* msg, int status, const std::string& origin) {
  soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* res = soup_server_message_get_response_headers(msg);
  // Error answers are never cached.
  soup_message_headers_replace(res, "Cache-Control", "no-store");
  if (!origin.empty()) soup_message_headers_replace(res, "Access-Control-Allow-Origin", origin.c_str());
}

void answer_asset(SoupServerMessage* msg, const AssetJudgement& judged, const FileAdmission& admit,
                  const std::string& origin) {
  // Without an admission callback every request is refused with 403.
  auto checked = admit ? admit(judged.path) : Result<std::filesystem::path>(fail("No files are served."));
  if (!checked) return asset_headers(msg, SOUP_STATUS_FORBIDDEN, origin);
  // Held in a unique_ptr so that any early return closes the file.
  auto transfer = std::make_unique<Transfer>();
  transfer->fd = ::open(checked->c_str(), O_RDONLY | O_CLOEXEC);
  if (transfer->fd < 0) return asset_headers(msg, SOUP_STATUS_NOT_FOUND, origin);
  struct stat st {};
  // Directories and other non-regular files are answered as not found.
  if (::fstat(transfer->fd, &st) != 0 || !S_ISREG(st.st_mode)) return asset_headers(msg, SOUP_STATUS_NOT_FOUND, origin);
  std::uint64_t size = static_cast<std::uint64_t>(st.st_size);

  SoupMessageHeaders* res = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(res, "Content-Type", media_type_for(checked->filename().string()));
  soup_message_headers_replace(res, "Accept-Ranges", "bytes");
  soup_message_headers_replace(res, "Cache-Control", "no-cache");
  soup_message_headers_replace(res, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(res, "Cross-Origin-Resource-Policy", "cross-origin");
  if (!origin.empty()) {
    soup_message_headers_replace(res, "Access-Control-Allow-Origin", origin.c_str());
    soup_message_headers_replace(res, "Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges");
  }
  const char* range_header = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Range");
  // No Range header means the whole file, for example {0, 999} for 1000 bytes. The empty file is
  // special-cased so size - 1 can't wrap.
  RangeAnswer answer = range_header ? parse_range(range_header, size) : RangeAnswer{RangeKind::Whole, {0, size ? size - 1 : 0}};
  if (answer.kind == RangeKind::Unsatisfiable) {
    soup_server_message_set_status(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE, nullptr);
    soup_message_headers_replace(res, "Content-Range", ("bytes */" + std::to_string(size)).c_str());
    return;
  }
  std::uint64_t length = size == 0 ? 0 : answer.range.length();
  if (answer.kind == RangeKind::Partial) {
    soup_server_message_set_status(msg, SOUP_STATUS_PARTIAL_CONTENT, nullptr);
    soup_message_headers_set_content_range(res, static_cast<goffset>(answer.range.first),
                                           static_cast<goffset>(answer.range.last), static_cast<goffset>(size));
  } else {
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  }
  soup_message_headers_set_content_length(res, static_cast<goffset>(length));
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  // Without accumulation, chunks already sent are not kept in memory.
  soup_message_body_set_accumulate(body, FALSE);
  // HEAD requests and empty bodies get headers only.
  if (judged.head || length == 0) {
    soup_message_body_complete(body);
    return;
  }
  transfer->offset = answer.range.first;
  transfer->left = length;
  // From here the signal handlers own the Transfer.
  Transfer* t = transfer.release();
  g_signal_connect(msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage* m, gpointer data) {
                     send_next_chunk(m, static_cast<Transfer*>(data));
                   }),
                   t);
  g_signal_connect(msg, "finished", G_CALLBACK(+[](SoupServerMessage* m, gpointer data) {
                     // Both handlers are disconnected before the delete, so no later wrote-chunk
                     // can touch freed memory.
                     g_signal_handlers_disconnect_matched(m, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, data);
                     delete static_cast<Transfer*>(data);
                   }),
                   t);
  // The first chunk goes out now. Each later one follows a written chunk.
  send_next_chunk(msg, t);
}

}  // namespace webhost
