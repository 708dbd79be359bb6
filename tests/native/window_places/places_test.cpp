/*
 * Tests the window places file and store: write_window_places and parse_window_places fix its JSON
 * form, restore_window_place applies a saved Place to a window, and WindowPlaces keeps one Place
 * per window label in a folder. FakeWindow answers the window queries from its fields and records
 * each size, move or maximize request in order, so tests compare requests as strings. Store tests
 * run in a fresh TempDir; save(window, false) after a move only marks the store dirty,
 * save(window, true) at close writes the file, and a second open followed by copy reads it back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "window_places/places.h"

using namespace window_places;

namespace {

// Reads the whole file as bytes; a missing file yields an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces any earlier content, so a test can plant a damaged or blocking file.
void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// A fresh folder under /tmp per test, named with a unique suffix by mkdtemp and deleted with its
// contents when the object goes.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char tmpl[] = "/tmp/window-places-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

// A window whose answers and requests the test controls and records.
struct FakeWindow : PlacedWindow {
  // Label and url decide whether the window counts as a fullscreen prompter.
  std::string name = "main";
  std::string page = "app://localhost/index.html";
  bool full = false, mini = false, maxi = false;
  // Each fail_ flag makes the matching query answer an error instead of its value.
  bool fail_full = false, fail_mini = false, fail_maxi = false, fail_size = false, fail_monitors = false;
  // The default 800x600 at 10,20 on one 1920x1080 monitor is what the store tests expect to find
  // written.
  std::uint32_t w = 800, h = 600;
  std::int32_t x = 10, y = 20;
  std::vector<MonitorArea> screens{{0, 0, 1920, 1080}};
  // Each set or maximize call in order, as "size WxH", "move X,Y" or "maximize"; the setters
  // always succeed.
  std::vector<std::string> requests;

  std::string label() const override { return name; }
  std::string url() const override { return page; }
  Result<bool> fullscreen() const override { return fail_full ? Result<bool>(webhost::fail("x")) : full; }
  Result<bool> minimized() const override { return fail_mini ? Result<bool>(webhost::fail("x")) : mini; }
  Result<bool> maximized() const override { return fail_maxi ? Result<bool>(webhost::fail("x")) : maxi; }
  Result<std::pair<std::uint32_t, std::uint32_t>> inner_size() const override {
    if (fail_size) return webhost::fail("x");
    return std::pair(w, h);
  }
  // The position query never fails here.
  Result<std::pair<std::int32_t, std::int32_t>> outer_position() const override { return std::pair(x, y); }
  Result<std::vector<MonitorArea>> monitors() const override {
    if (fail_monitors) return webhost::fail("x");
    return screens;
  }
  Status set_inner_size(std::uint32_t a, std::uint32_t b) override {
    requests.push_back("size " + std::to_string(a) + "x" + std::to_string(b));
    return {};
  }
  Status set_outer_position(std::int32_t a, std::int32_t b) override {
    requests.push_back("move " + std::to_string(a) + "," + std::to_string(b));
    return {};
  }
  Status maximize() override {
    requests.push_back("maximize");
    return {};
  }
};

}  // namespace

TEST(WindowPlacesFile, WritesTheExactForm) {
  // An empty map writes exactly "{}" with no newline.
  EXPECT_EQ(write_window_places({}), "{}");
  Places places;
  // Place's fields run width, height, x, y, maximized, kwinX, kwinY; empty optionals and a false
  // maximized are left out, labels come out sorted, and an empty Place writes {}.
  places["main"] = Place{800, 600, -10, 20, false, {}, {}};
  places["prompter"] = Place{};
  places["other"] = Place{{}, {}, {}, {}, true, 5, -6};
  EXPECT_EQ(write_window_places(places),
            "{\n"
            "  \"main\": {\n"
            "    \"width\": 800,\n"
            "    \"height\": 600,\n"
            "    \"x\": -10,\n"
            "    \"y\": 20\n"
            "  },\n"
            "  \"other\": {\n"
            "    \"maximized\": true,\n"
            "    \"kwinX\": 5,\n"
            "    \"kwinY\": -6\n"
            "  },\n"
            "  \"prompter\": {}\n"
            "}");
}

TEST(WindowPlacesFile, ReadsWhatItWrites) {
  Places places;
  // The extremes of each range, the largest unsigned width and the smallest and largest signed
  // positions, plus a label holding a quote that must be escaped, all survive a write and a read.
  places["main"] = Place{4294967295u, 0, -2147483648, 2147483647, true, 1, 2};
  places["na\"me"] = Place{};
  auto back = parse_window_places(write_window_places(places));
  ASSERT_TRUE(back) << back.message();
  EXPECT_EQ(*back, places);
}

TEST(WindowPlacesFile, AcceptedForms) {
  struct Case {
    const char* text;
    Place main;
  };
  // Accepted: surrounding whitespace, null meaning absent for a number, unknown keys with any JSON
  // inside, an array giving fields by position, an empty array as an empty Place, and a repeated
  // label where the last one wins.
  const Case cases[] = {
      {" \n{\"main\": {\"width\": 800, \"height\": null}}\t\n", Place{800, {}, {}, {}, false, {}, {}}},
      {"{\"main\": {\"x\": -5, \"y\": 7, \"maximized\": false, \"extra\": [1.5, {\"a\": 1, \"a\": 2}]}}",
       Place{{}, {}, -5, 7, false, {}, {}}},
      {"{\"main\": [640, 480, 1, 2, true]}", Place{640, 480, 1, 2, true, {}, {}}},
      {"{\"main\": []}", Place{}},
      {"{\"main\": {\"width\": 1}, \"main\": {\"width\": 2}}", Place{2, {}, {}, {}, false, {}, {}}},
      {"{\"main\": {\"kwinX\": 3, \"kwinY\": null}}", Place{{}, {}, {}, {}, false, 3, {}}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_window_places(std::string_view(c.text));
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.message();
    EXPECT_EQ(parsed->at("main"), c.main) << c.text;
  }
}

TEST(WindowPlacesFile, RefusedForms) {
  // Refused: null for maximized, a repeated known key within one place, fractions and exponents,
  // numbers outside the field's range, a quoted number, a place that is neither object nor array,
  // an overlong array, a top-level array, trailing text, an unclosed object and empty input.
  const char* cases[] = {
      "{\"main\": {\"maximized\": null}}",
      "{\"main\": {\"width\": 800, \"width\": 800}}",
      "{\"main\": {\"width\": 800.5}}",
      "{\"main\": {\"width\": 8e2}}",
      "{\"main\": {\"width\": -1}}",
      "{\"main\": {\"width\": 4294967296}}",
      "{\"main\": {\"x\": 2147483648}}",
      "{\"main\": {\"x\": -2147483649}}",
      "{\"main\": {\"x\": \"1\"}}",
      "{\"main\": 5}",
      "{\"main\": [1, 2, 3, 4, false, 6, 7, 8]}",
      "[]",
      "{\"main\": {}} x",
      "{\"main\": {}",
      "",
  };
  // Any one refusal makes the whole parse fail, not just that place.
  for (const char* text : cases) EXPECT_FALSE(parse_window_places(std::string_view(text))) << text;
}

TEST(WindowPlacesRestore, StripRules) {
  const MonitorArea m{0, 0, 1920, 1080};
  struct Case {
    std::int32_t x, y;
    std::int64_t width;
    bool on;
  };
  // On the 1920x1080 monitor the horizontal limits sit where 80 pixels of width remain on it: -70
  // + 150 = 80 and 1920 - 1840 = 80; y may run from -20 to 1060. In the last case -2147483648 +
  // 4294967295 = 2147483647, a sum that must be worked in 64 bits.
  const Case cases[] = {
      {-70, 100, 150, true},    {-71, 100, 150, false},  {100, -20, 400, true},
      {100, -21, 400, false},   {1840, 100, 400, true},  {1841, 100, 400, false},
      {100, 1060, 400, true},   {100, 1061, 400, false}, {2147483647, 2147483647, 400, false},
      {-2147483647 - 1, 0, 4294967295, true},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_on_monitor(c.x, c.y, c.width, m), c.on) << c.x << "," << c.y;
}

TEST(WindowPlacesRestore, AppliesWhatFits) {
  struct Case {
    const char* name;
    Place place;
    std::vector<std::string> requests;
    bool fail_monitors = false;
  };
  // A strip off every monitor, or unreadable monitors, drops the move but keeps the size; a move
  // needs both x and y; with no width 400 is used, so 1841 fails as 1920 - 1841 = 79; the 150
  // width and 99 height are never requested as sizes, yet 150 still decides that -70 fits.
  const std::vector<Case> cases = {
      {"all", Place{800, 600, 10, 20, true, {}, {}}, {"size 800x600", "move 10,20", "maximize"}},
      {"unplugged monitor", Place{800, 600, 5000, 20, false, {}, {}}, {"size 800x600"}},
      {"narrow width still sizes the strip", Place{150, 600, -70, 20, false, {}, {}}, {"move -70,20"}},
      {"no width uses 400", Place{{}, {}, 1600, 20, false, {}, {}}, {"move 1600,20"}},
      {"no width uses 400, off by one", Place{{}, {}, 1841, 20, false, {}, {}}, {}},
      {"short height", Place{800, 99, {}, {}, false, {}, {}}, {}},
      {"monitors unreadable", Place{800, 600, 10, 20, false, {}, {}}, {"size 800x600"}, true},
      {"only x", Place{{}, {}, 10, {}, false, {}, {}}, {}},
  };
  // A fresh FakeWindow per case, so requests hold only this case's calls.
  for (const auto& c : cases) {
    FakeWindow w;
    w.fail_monitors = c.fail_monitors;
    restore_window_place(w, c.place);
    EXPECT_EQ(w.requests, c.requests) << c.name;
  }
}

TEST(WindowPlacesPrompter, FullscreenQuery) {
  // Only the label "prompter" counts, and only with a query key exactly fullscreen, valued or not,
  // after percent-decoding; the same word in the fragment or inside a longer key does not.
  EXPECT_TRUE(is_fullscreen_prompter("prompter", "app://localhost/index.html?fullscreen=1920,0"));
  EXPECT_TRUE(is_fullscreen_prompter("prompter", "app://localhost/index.html?a=1&fullscreen"));
  EXPECT_TRUE(is_fullscreen_prompter("prompter", "app://localhost/index.html?full%73creen="));
  EXPECT_FALSE(is_fullscreen_prompter("main", "app://localhost/index.html?fullscreen=1,2"));
  EXPECT_FALSE(is_fullscreen_prompter("prompter", "app://localhost/index.html"));
  EXPECT_FALSE(is_fullscreen_prompter("prompter", "app://localhost/index.html#fullscreen"));
  EXPECT_FALSE(is_fullscreen_prompter("prompter", "app://localhost/index.html?fullscreenx=1"));
  EXPECT_FALSE(is_fullscreen_prompter("prompter", ""));
}

TEST(WindowPlacesStore, FirstRunMoveAndClose) {
  TempDir dir;
  auto store = WindowPlaces::open(dir.path);
  // A folder without the file opens as an empty store.
  EXPECT_TRUE(store.copy().empty());
  FakeWindow w;
  store.save(w, false);
  EXPECT_FALSE(std::filesystem::exists(dir.path / kFileName));  // moves alone never write
  EXPECT_TRUE(store.dirty());
  store.save(w, true);
  // Closing writes the file and clears the dirty mark.
  EXPECT_FALSE(store.dirty());
  EXPECT_EQ(read_file(dir.path / kFileName),
            "{\n  \"main\": {\n    \"width\": 800,\n    \"height\": 600,\n    \"x\": 10,\n    \"y\": 20\n  }\n}");
  // No temporary file is left beside it after the write.
  EXPECT_FALSE(std::filesystem::exists(dir.path / "window-places.json.tmp"));
}

TEST(WindowPlacesStore, MaximizedKeepsTheLastNormalPlace) {
  TempDir dir;
  auto store = WindowPlaces::open(dir.path);
  FakeWindow w;
  store.save(w, false);
  w.maxi = true;
  w.w = 1920, w.h = 1080, w.x = 0, w.y = 0;
  // Maximized at close, the full-screen size and origin are not taken; the earlier 800x600 at
  // 10,20 is kept with maximized set.
  store.save(w, true);
  auto places = WindowPlaces::open(dir.path).copy();
  EXPECT_EQ(places.at("main"), (Place{800, 600, 10, 20, true, {}, {}}));
  FakeWindow fresh;
  // Restoring sizes and moves first and maximizes last.
  restore_window_place(fresh, places.at("main"));
  EXPECT_EQ(fresh.requests, (std::vector<std::string>{"size 800x600", "move 10,20", "maximize"}));
}

TEST(WindowPlacesStore, WhatIsNeverRecorded) {
  TempDir dir;
  auto store = WindowPlaces::open(dir.path);
  // A prompter whose url asks for fullscreen, a fullscreen window and a window whose fullscreen
  // query fails are each left out, and no file is written.
  FakeWindow prompter;
  prompter.name = "prompter";
  prompter.page = "app://localhost/index.html?fullscreen=0,0";
  store.save(prompter, true);
  FakeWindow full;
  full.full = true;
  store.save(full, true);
  FakeWindow unsure;
  unsure.fail_full = true;
  store.save(unsure, true);
  EXPECT_TRUE(store.copy().empty());
  EXPECT_FALSE(std::filesystem::exists(dir.path / kFileName));

  // A minimized window at close changes nothing, so nothing is written.
  FakeWindow mini;
  mini.mini = true;
  store.save(mini, true);
  // The label gains an empty Place in memory while the file stays unwritten.
  EXPECT_EQ(store.copy().at("main"), Place{});
  EXPECT_FALSE(std::filesystem::exists(dir.path / kFileName));
  // An unanswered minimized query counts as minimized.
  FakeWindow unknown;
  unknown.fail_mini = true;
  store.save(unknown, true);
  EXPECT_EQ(store.copy().at("main"), Place{});
}

TEST(WindowPlacesStore, MinimizedCloseWritesAnEarlierMove) {
  TempDir dir;
  auto store = WindowPlaces::open(dir.path);
  FakeWindow w;
  store.save(w, false);
  w.mini = true;
  store.save(w, true);
  // The move saved before minimizing is what the close writes, read back through a second open.
  EXPECT_EQ(WindowPlaces::open(dir.path).copy().at("main"), (Place{800, 600, 10, 20, false, {}, {}}));
}

TEST(WindowPlacesStore, DamagedFileIsIgnoredAndReplaced) {
  for (const char* damage : {"{\"main\": {\"maximized\": null}}", "{\"main\": {\"width\": 1, \"width\": 1}}",
                             "{\"main\": {\"width\": 800.5}}", "not json"}) {
    TempDir dir;
    // Each damage, a null maximized, a repeated key, a fraction or text that isn't JSON, makes
    // open start empty instead of failing.
    write_file(dir.path / kFileName, damage);
    auto store = WindowPlaces::open(dir.path);
    EXPECT_TRUE(store.copy().empty()) << damage;
    FakeWindow w;
    // The next close replaces the damaged file with one that parses and holds the current window.
    store.save(w, true);
    auto again = parse_window_places(std::string_view(read_file(dir.path / kFileName)));
    ASSERT_TRUE(again) << damage;
    EXPECT_EQ(again->at("main"), (Place{800, 600, 10, 20, false, {}, {}}));
  }
}

TEST(WindowPlacesStore, OtherLabelsAndKwinKeysSurvive) {
  TempDir dir;
  write_file(dir.path / kFileName,
             "{\"other\": {\"width\": 5, \"kwinX\": 7, \"kwinY\": -8}, \"main\": {\"kwinX\": 1, \"kwinY\": 2}}");
  auto store = WindowPlaces::open(dir.path);
  FakeWindow w;
  store.save(w, true);
  // Saving main leaves the other label untouched and keeps main's kwinX and kwinY while its size
  // and position are replaced.
  auto places = WindowPlaces::open(dir.path).copy();
  EXPECT_EQ(places.at("other"), (Place{5, {}, {}, {}, false, 7, -8}));
  EXPECT_EQ(places.at("main"), (Place{800, 600, 10, 20, false, 1, 2}));
}

TEST(WindowPlacesStore, FailedWriteIsLoggedOnceAndNotRepeated) {
  TempDir dir;
  std::vector<LogRecord> records;
  // The file's folder is a file: the folder can't be made.
  write_file(dir.path / "blocked", "");
  // Opening under a plain file still gives a store; the failure shows only at save, through the
  // log callback.
  auto store = WindowPlaces::open(dir.path / "blocked", [&](const LogRecord& r) { records.push_back(r); });
  FakeWindow w;
  store.save(w, true);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "app_lib::window_places");
  EXPECT_EQ(records[0].line, 97u);
  EXPECT_TRUE(records[0].message.starts_with("couldn't keep the windows' places: ")) << records[0].message;
  // The failed write still clears the dirty mark, which is why the next unchanged close makes no
  // second attempt.
  EXPECT_FALSE(store.dirty());
  store.save(w, true);  // nothing changed: no second attempt
  EXPECT_EQ(records.size(), 1u);
}

TEST(WindowPlacesStore, LeftoverTemporaryFileIsOverwritten) {
  TempDir dir;
  // The final file must parse and the temporary file must be gone, so these leftover 10000 bytes
  // neither survive nor leak into the result.
  write_file(dir.path / "window-places.json.tmp", std::string(10000, 'x'));
  auto store = WindowPlaces::open(dir.path);
  FakeWindow w;
  store.save(w, true);
  EXPECT_TRUE(parse_window_places(std::string_view(read_file(dir.path / kFileName))));
  EXPECT_FALSE(std::filesystem::exists(dir.path / "window-places.json.tmp"));
}
