// Sliced file-write throughput from a page of the real application, as a ratio to a plain
// native write of the same file in this process (same slice size, same folder, no sync):
//  - through the command plugin:fs|write (raw request bodies on the app scheme);
//  - through the same command on the host's loopback command road;
//  - through the same command on the extension road (the host's web-process module);
//  - through the library store's sliced save (`libraryStore.saveFile`), which the page uses,
//    once from blob slices (a picked file) and once from bytes already in the page; WebKit's
//    own blob reading is timed beside them, since it bounds the first.
// Reads are reported the same way. Usage: bench_fs [MiB, default 256] [slice KiB, default 4096]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <vector>

#include "host_driver.h"

using namespace e2e;

namespace {

// Times the baseline that every write ratio is divided by: `total` bytes written in `slice`-sized
// writes from one reused buffer, the same slicing the page uses. The open and the close both fall
// inside the timed span.
double native_write_ms(const std::string& path, std::size_t total, std::size_t slice) {
  std::vector<unsigned char> buf(slice);
  // The buffer is filled once and then written unchanged on every pass, as the page reuses its own
  // single buffer.
  for (std::size_t i = 0; i < slice; ++i) buf[i] = static_cast<unsigned char>(i * 31);
  auto t0 = std::chrono::steady_clock::now();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Each pass writes one full slice, so with the defaults 256 MiB in 4 MiB slices takes 64 writes.
  // A short or failed write aborts the process, so a returned time always covers every pass.
  for (std::size_t done = 0; done < total; done += slice)
    if (::write(fd, buf.data(), slice) != static_cast<ssize_t>(slice)) std::abort();
  ::close(fd);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Reads the file back in slice-sized reads until read returns 0 at end of file (or fails) and
// discards the bytes, because only the elapsed time is used.
double native_read_ms(const std::string& path, std::size_t slice) {
  std::vector<unsigned char> buf(slice);
  auto t0 = std::chrono::steady_clock::now();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (::read(fd, buf.data(), slice) > 0) {
  }
  ::close(fd);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  // The second argument is in KiB and is turned into bytes here, so the default 4096 becomes a 4
  // MiB slice.
  std::size_t slice = (argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 4096) * 1024;
  // The wait needs both a fully loaded page and `window.quorvelServices`, because the page script
  // below calls it for the store's sliced save.
  HostProcess host(HostProcess::Options{QUORVEL_EXE});
  if (!host.start() ||
      !host.wait_until("main", "return document.readyState === 'complete' && typeof window.quorvelServices === 'function'", 90s)) {
    std::cerr << "the host didn't start\n" << host.output();
    return 1;
  }
  // std::filesystem::canonical needs the app's data folder to exist already. The page's file and
  // the native file then share one library folder, so both runs write to the same filesystem.
  auto library = std::filesystem::canonical(host.home() / "data/com.quorvelworks.quorvel");
  library /= "library";
  std::filesystem::create_directories(library);
  std::string page_file = (library / "bench-page.bin").string();
  std::string native_file = (library / "bench-native.bin").string();
  // Converts MiB to bytes: 256 << 20 is 268435456.
  std::size_t total = mib << 20;

  // `path`, SLICE and TOTAL are spliced into the script as literals; the path goes through Json so
  // quotes and backslashes survive. Each write run opens a fresh truncated rid, and its timer
  // starts after the open and stops before the close. Both read runs open the file the last write
  // run left. The script returns millisecond totals, and it sets extWriteMs only when
  // `window.__webhostRaw` exists. The 30-minute limit leaves room for slow roads at large sizes.
  auto r = host.eval("main", R"JS(
const path = )JS" + Json(page_file).dump() + R"JS(, SLICE = )JS" + std::to_string(slice) + R"JS(, TOTAL = )JS" +
                                 std::to_string(total) + R"JS(;
const buf = new Uint8Array(SLICE);
for (let i = 0; i < SLICE; i += 4096) buf[i] = i & 255;
const call = async (cmd, args, raw, headers) => {
  const res = await fetch(__webhost.ipcBase + encodeURIComponent(cmd), {method: 'POST',
    headers: raw ? {'Content-Type': 'application/octet-stream', ...headers} : {'Content-Type': 'application/json'},
    body: raw ? raw : JSON.stringify(args)});
  if (!res.ok) throw new Error(await res.text());
  return res.headers.get('X-Ipc-Kind') === 'bytes' ? new Uint8Array(await res.arrayBuffer()) : JSON.parse(await res.text());
};
const road = JSON.parse((await window.webkit.messageHandlers.webhost.postMessage({cmd: '__webhost_road'})).slice(1));
const fast = async (cmd, args, raw, headers) => {
  const res = await fetch(road.base + encodeURIComponent(cmd), {method: 'POST',
    headers: {'X-Ipc-Token': road.token, ...(raw ? {'Content-Type': 'application/octet-stream', ...headers} : {'Content-Type': 'application/json'})},
    body: raw ? raw : JSON.stringify(args)});
  if (!res.ok) throw new Error(await res.text());
  return res.headers.get('X-Ipc-Kind') === 'bytes' ? new Uint8Array(await res.arrayBuffer()) : JSON.parse(await res.text());
};
const out = {};
const open = (options) => call('plugin:fs|open', {path, options});
let rid = await open({write: true, create: true, truncate: true});
let t = performance.now();
for (let done = 0; done < TOTAL; done += SLICE) await call('plugin:fs|write', null, buf, {'X-Fs-Rid': String(rid)});
out.commandWriteMs = performance.now() - t;
await call('plugin:resources|close', {rid});
rid = await open({write: true, create: true, truncate: true});
t = performance.now();
for (let done = 0; done < TOTAL; done += SLICE) await fast('plugin:fs|write', null, buf, {'X-Fs-Rid': String(rid)});
out.fastWriteMs = performance.now() - t;
await call('plugin:resources|close', {rid});
if (window.__webhostRaw) {
  rid = await open({write: true, create: true, truncate: true});
  t = performance.now();
  for (let done = 0; done < TOTAL; done += SLICE) {
    const r = await __webhostRaw.send('plugin:fs|write', {'Content-Type': 'application/octet-stream', 'X-Fs-Rid': String(rid), 'X-Ipc-Token': road.token}, buf);
    if (r.kind !== 0) throw new Error(String(r.value));
  }
  out.extWriteMs = performance.now() - t;
  await call('plugin:resources|close', {rid});
}
rid = await open({read: true});
t = performance.now();
for (let done = 0; done < TOTAL; done += SLICE) await fast('plugin:fs|read', {rid, len: SLICE});
out.fastReadMs = performance.now() - t;
await call('plugin:resources|close', {rid});
rid = await open({read: true});
t = performance.now();
for (let done = 0; done < TOTAL; done += SLICE) await call('plugin:fs|read', {rid, len: SLICE});
out.commandReadMs = performance.now() - t;
await call('plugin:resources|close', {rid});
// What the library does with a large file: the store's sliced save (4 MiB slices).
const s = await window.quorvelServices();
const piece = new Uint8Array(4 << 20);
for (let i = 0; i < piece.length; i += 4096) piece[i] = i & 255;
t = performance.now();
await s.libraryStore.saveFile('', 'bench-store.bin', { size: TOTAL, slice: (a, b) => new Blob([piece.subarray(0, b - a)]) });
out.storeWriteMs = performance.now() - t;
t = performance.now();
await s.libraryStore.saveFile('', 'bench-store-bytes.bin', { size: TOTAL, slice: (a, b) => piece.subarray(0, b - a) });
out.storeBytesWriteMs = performance.now() - t;
t = performance.now();
for (let done = 0; done < TOTAL; done += piece.length) await new Blob([piece]).arrayBuffer();
out.blobReadMs = performance.now() - t;
return out;
)JS", std::chrono::minutes(30));
  // A page error or timeout ends the run before any native figure is taken, so no partial table is
  // printed.
  if (!r.ok) {
    std::cerr << "the page failed: " << r.error << "\n";
    return 1;
  }
  // The native runs start only after the page has finished, so they never share the disk with the
  // page's I/O. The read follows the write so that it reads the file just written.
  double native_w = native_write_ms(native_file, total, slice);
  double native_r = native_read_ms(native_file, slice);
  // Converts a time for `mib` MiB into MiB/s: 256 MiB in 500 ms gives 512 MiB/s.
  auto mbs = [&](double ms) { return double(mib) / (ms / 1000.0); };
  // The ratio is baseline time over measured time, so values below 1 are slower than native: 500
  // ms native against 2000 ms prints 0.250.
  auto line = [&](const char* what, double ms, double base) {
    std::printf("%-34s %9.1f MiB/s   ratio to native %.3f\n", what, mbs(ms), base / ms);
  };
  std::printf("%zu MiB in %zu KiB slices\n", mib, slice / 1024);
  std::printf("%-34s %9.1f MiB/s\n", "native write (baseline)", mbs(native_w));
  line("write via plugin:fs|write", r.value["commandWriteMs"], native_w);
  line("library store's sliced save", r.value["storeWriteMs"], native_w);
  line("  the same from bytes in the page", r.value["storeBytesWriteMs"], native_w);
  line("  WebKit reading the blob slices", r.value["blobReadMs"], native_w);
  line("write via the loopback command road", r.value["fastWriteMs"], native_w);
  // Printed only when the page had the extension road and so returned extWriteMs.
  if (r.value.contains("extWriteMs")) line("write via the extension road", r.value["extWriteMs"], native_w);
  std::printf("%-34s %9.1f MiB/s\n", "native read (baseline)", mbs(native_r));
  line("read via plugin:fs|read", r.value["commandReadMs"], native_r);
  line("read via the loopback command road", r.value["fastReadMs"], native_r);
  // Removes the four files this run created, so a rerun starts from the same folder contents. The
  // early error returns above skip this step.
  std::filesystem::remove(page_file);
  std::filesystem::remove(native_file);
  std::filesystem::remove(library / "bench-store.bin");
  std::filesystem::remove(library / "bench-store-bytes.bin");
  return 0;
}
