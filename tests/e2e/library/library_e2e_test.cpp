// The library in the real application under a private X display: files opened with the app
// arrive in it, large sliced saves keep memory bounded, a change in one window refreshes the
// other, and the prompter window works within what its admission allows.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <thread>

#include "host_driver.h"

using namespace e2e;
namespace fs = std::filesystem;

namespace {

constexpr const char* kIdentifier = "com.quorvelworks.quorvel";

fs::path fresh_folder(const char* prefix) {
  std::random_device rd;
  auto p = fs::temp_directory_path() / (std::string(prefix) + std::to_string(rd()));
  fs::create_directories(p);
  return p;
}

struct Folder {
  fs::path path;
  explicit Folder(const char* prefix) : path(fresh_folder(prefix)) {}
  ~Folder() {
    if (!std::getenv("E2E_KEEP")) fs::remove_all(path);
  }
};

HostProcess::Options app_options(const fs::path& home) {
  HostProcess::Options o;
  o.executable = QUORVEL_EXE;
  o.home = home;
  return o;
}

fs::path library_of(const fs::path& home) { return home / "data" / kIdentifier / "library"; }

bool services_ready(HostProcess& host, const std::string& window = "main") {
  return host.wait_until(window, "return typeof window.quorvelServices === 'function' && document.readyState === 'complete';", 90s);
}

Json run(HostProcess& host, const std::string& script, const std::string& window = "main",
         std::chrono::milliseconds timeout = 60s) {
  auto r = host.eval(window, script, timeout);
  EXPECT_TRUE(r.ok) << r.error << "\n" << host.output();
  return r.value;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A short mono 16 kHz tone as a WAV file; `hz` makes each file's bytes its own.
std::string wav_bytes(double hz) {
  const int rate = 16000, samples = 1600;
  std::string out;
  auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xff)); };
  auto u16 = [&](std::uint16_t v) { for (int i = 0; i < 2; ++i) out.push_back(char((v >> (8 * i)) & 0xff)); };
  out += "RIFF";
  u32(36 + samples * 2);
  out += "WAVEfmt ";
  u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
  out += "data";
  u32(samples * 2);
  for (int i = 0; i < samples; ++i) u16(static_cast<std::uint16_t>(std::lround(8000 * std::sin(2 * M_PI * hz * i / rate))));
  return out;
}

bool wait_for_file(const fs::path& p, const std::string& bytes, std::chrono::seconds timeout = 60s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(p) && read_file(p) == bytes) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Waits for the "Add to library" dialog to offer its plan, then adds it.
bool add_offered_files(HostProcess& host) {
  if (!host.wait_until("main", R"JS(
        const d = document.querySelector('[data-testid="add-files"]');
        const b = document.querySelector('[data-testid="add-button"]');
        return !!d && d.open && !!b && !b.disabled;
      )JS", 60s))
    return false;
  return host.eval("main", "document.querySelector('[data-testid=\"add-button\"]').click(); return true;").ok;
}

TEST(LibraryE2E, FilesOpenedWithTheAppLandInTheLibrary) {
  Folder home("library-e2e-home-"), media("library-e2e-media-");
  const std::string first_bytes = wav_bytes(440), second_bytes = wav_bytes(660);
  std::ofstream(media.path / "Talk Take.wav", std::ios::binary) << first_bytes;
  std::ofstream(media.path / "second take.wav", std::ios::binary) << second_bytes;
  std::ofstream(media.path / "notes.txt") << "not a media file";

  auto first_options = app_options(home.path);
  first_options.args = {(media.path / "Talk Take.wav").string(), (media.path / "notes.txt").string()};
  HostProcess first(first_options);
  ASSERT_TRUE(first.start()) << first.output();
  ASSERT_TRUE(services_ready(first)) << first.output();
  ASSERT_TRUE(add_offered_files(first)) << first.output();
  fs::path audio = library_of(home.path) / "Recordings" / "Audio";
  EXPECT_TRUE(wait_for_file(audio / "Talk Take.wav", first_bytes)) << first.output();
  ASSERT_TRUE(first.wait_until("main", "return !document.querySelector('[data-testid=\"add-files\"]').open;"));

  // A second launch hands its file (as a file URL) over and ends; the running app adds it.
  auto second_options = app_options(home.path);
  second_options.control = false;
  second_options.args = {"file://" + (media.path / "second%20take.wav").string()};
  HostProcess second(second_options);
  ASSERT_TRUE(second.start());
  auto code = second.wait_exit(30s);
  ASSERT_TRUE(code.has_value()) << second.output();
  EXPECT_EQ(*code, 0);
  ASSERT_TRUE(add_offered_files(first)) << first.output();
  EXPECT_TRUE(wait_for_file(audio / "second take.wav", second_bytes)) << first.output();
  EXPECT_FALSE(fs::exists(library_of(home.path) / "Scripts" / "notes.txt")) << "only files the app opens are taken";
}

}  // namespace
