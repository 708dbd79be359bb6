/*
 * Tests the pure checks behind the media commands. is_library_path decides whether a relative path
 * lies under a lowercase library folder. region_inside_screen bounds a rectangle given in screen
 * fractions. read_start_args accepts the screen-start arguments either as a named object or as a
 * positional array, and both must give the same record. Each test walks a table of cases and
 * prints the failing input, and the refusal test pins the exact error wording, so any change to
 * those messages must be made here too.
 */
#include "media/args.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "media/library_path.h"

namespace quorvel::media {
namespace {

using Json = nlohmann::json;

// The rule these cases fix: the path must start with exactly "library", then a separator, then a
// non-empty rest. Either slash counts as a separator, and repeated separators, "." segments and a
// trailing slash are accepted. A leading "./", absolute, drive and UNC forms, any ".." segment, a
// final "." segment, other letter case and a longer first segment are refused.
TEST(LibraryPath, TheRule) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    bool library;
  } cases[] = {
      {"library", false},
      {"library/a.mp4", true},
      {"library\\Recordings\\a.mp4", true},
      {"library/Recordings\\Video/a.mp4", true},
      {"library/./a.mp4", true},
      {"library//a.mp4", true},
      {"library/a.mp4/", true},
      {"library/.hidden.mp4", true},
      {"Library/a.mp4", false},
      {"./library/a.mp4", false},
      {".\\library\\a.mp4", false},
      {"/library/a.mp4", false},
      {"\\library\\a.mp4", false},
      {"C:\\library\\a.mp4", false},
      {"c:library/a.mp4", false},
      {"\\\\server\\share\\library\\a.mp4", false},
      {"\\\\?\\C:\\library\\a.mp4", false},
      {"library/../a.mp4", false},
      {"library/a/../b.mp4", false},
      {"library/..", false},
      {"library/.", false},
      {"library/", false},
      {"", false},
      {"libraryx/a.mp4", false},
      {"library/a\0.mp4"s, false},
  };
  // The text is quoted in the failure output so that empty cases stay visible.
  for (auto& c : cases) EXPECT_EQ(is_library_path(c.text), c.library) << '"' << c.text << '"';
}

// Fields are x, y, width and height in screen fractions. x + width or y + height may pass 1 by up
// to 0.000001: 0.5 + 0.5000005 = 1.0000005 passes, but 0.5 + 0.500002 = 1.000002 does not. Zero
// sizes, origins off the screen and any NaN or infinite field are refused.
TEST(Region, EdgesOfTheScreen) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Rect r;
    bool inside;
  } cases[] = {
      {{0.5, 0, 0.5000005, 1}, true},  // within the allowance of 0.000001
      {{0, 0, 1, 1}, true},
      {{0, 0.5, 1, 0.5000009}, true},
      {{0.5, 0, 0.6, 1}, false},
      {{0.5, 0, 0, 1}, false},
      {{0.5, 0, 0.5, 0}, false},
      {{0.5, 0, 0.500002, 1}, false},
      {{-0.1, 0, 0.5, 1}, false},
      {{0, 1.1, 0.5, 0.1}, false},
      {{nan, 0, 0.5, 1}, false},
      {{0, nan, 0.5, 1}, false},
      {{0, 0, nan, 1}, false},
      {{0, 0, 0.5, nan}, false},
      {{0, 0, inf, 1}, false},
  };
  for (auto& c : cases)
    EXPECT_EQ(region_inside_screen(c.r), c.inside) << c.r.x << " " << c.r.y << " " << c.r.width << " " << c.r.height;
}

// The array order is outputPath, region, microphone, microphoneDevice, systemAudio, camera, live,
// and a camera array is outputPath, facing, bubble. The extra "other" key in the object form is
// ignored rather than refused.
TEST(StartArgs, ObjectAndArrayForms) {
  auto object = read_start_args(Json::parse(R"({"outputPath":"library/a.mp4","region":[0,0,1,1],"microphone":true,
      "microphoneDevice":"mic","systemAudio":true,"camera":{"outputPath":"library/c.mp4","facing":"front","bubble":true},
      "live":true,"other":1})"));
  ASSERT_TRUE(object) << object.message();
  auto array = read_start_args(Json::parse(R"(["library/a.mp4",{"x":0,"y":0,"width":1,"height":1},true,"mic",true,
      ["library/c.mp4","front",true],true])"));
  ASSERT_TRUE(array) << array.message();
  for (auto* a : {&*object, &*array}) {
    EXPECT_EQ(a->output_path, "library/a.mp4");
    ASSERT_TRUE(a->region);
    EXPECT_EQ(a->region->width, 1.0);
    EXPECT_TRUE(a->microphone);
    EXPECT_EQ(a->microphone_device, "mic");
    EXPECT_TRUE(a->system_audio);
    ASSERT_TRUE(a->camera);
    EXPECT_EQ(a->camera->output_path, "library/c.mp4");
    EXPECT_EQ(a->camera->facing, "front");
    EXPECT_TRUE(a->camera->bubble);
    EXPECT_TRUE(a->live);
  }
  // A null region or camera leaves that field empty; omitted booleans come out false and the
  // device stays unset.
  auto least = read_start_args(Json::parse(R"({"outputPath":"library/a.mp4","region":null,"camera":null})"));
  ASSERT_TRUE(least);
  EXPECT_FALSE(least->region || least->camera || least->microphone || least->live || least->microphone_device);
}

// Each message names the field and, for nested values, the object it sits in; the last case shows
// the array form takes at most seven entries.
TEST(StartArgs, RefusalsNameTheField) {
  struct Case {
    const char* json;
    const char* reason;
  } cases[] = {
      {R"({})", "missing field outputPath"},
      {R"([])", "missing field outputPath"},
      {R"({"outputPath":1})", "invalid type: number for outputPath, expected a string"},
      {R"("library/a.mp4")", "invalid type: string, expected struct StartArgs"},
      {R"({"outputPath":"library/a.mp4","microphone":null})", "invalid type: null for microphone, expected a boolean"},
      {R"({"outputPath":"library/a.mp4","region":[0,0,1]})", "invalid length 3, expected 4 numbers in region"},
      {R"({"outputPath":"library/a.mp4","region":{"x":0,"y":0,"width":1}})", "missing field height in region"},
      {R"({"outputPath":"library/a.mp4","region":{"x":"0","y":0,"width":1,"height":1}})",
       "invalid type: string for x, expected a number in region"},
      {R"({"outputPath":"library/a.mp4","camera":{}})", "missing field outputPath in camera"},
      {R"({"outputPath":"library/a.mp4","camera":{"outputPath":"library/c.mp4","facing":3}})",
       "invalid type: number for facing, expected a string or null in camera"},
      {R"(["library/a.mp4",null,false,null,false,null,false,8])", "invalid length 8, expected at most 7 values"},
  };
  for (auto& c : cases) {
    auto r = read_start_args(Json::parse(c.json));
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.message(), c.reason) << c.json;
  }
}

}  // namespace
}  // namespace quorvel::media
