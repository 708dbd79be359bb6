/*
 * Checks the plan and payload code without starting any process. It covers read_plan_json's exact
 * error texts for object and positional-array plans, and the defaults a valid plan gets. It checks
 * that read_plan on an already parsed tree gives the same answers. It also covers base64 chunk
 * reading and decoding, parsing of the session header, and the exact JSON the status and piece
 * serializers write, including key order and non-finite numbers.
 */
#include <gtest/gtest.h>

#include <string>

#include "live/payloads.h"
#include "live/plan.h"

using namespace quorvel::live;

namespace {

// Success is returned as the text "ok", so valid and failing inputs compare in one EXPECT_EQ.
std::string plan_error(const std::string& json) {
  auto r = read_plan_json(json);
  return r ? std::string("ok") : r.message();
}

}  // namespace

// In array form a plan is positional: [encoderArgs, fromStdin, screen, captions, destinations].
// Captions are [fps, cues] and each cue is [start, end, text]. A short array is reported against
// the struct's element count, and a long one as "expected fewer elements".
TEST(PlanReader, ErrorTexts) {
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {R"({"encoderArgs":[],"destinations":[]})", "missing field `fromStdin`"},
      {R"({"fromStdin":true,"destinations":[]})", "missing field `encoderArgs`"},
      {R"({"encoderArgs":[],"fromStdin":true})", "missing field `destinations`"},
      {R"({"encoderArgs":[],"fromStdin":true,"fromStdin":false,"destinations":[]})", "duplicate field `fromStdin`"},
      {R"({"encoderArgs":[],"fromStdin":true,"destinations":[{"id":"a","id":"b"}]})", "duplicate field `id`"},
      {R"({"encoderArgs":[],"fromStdin":true,"screen":"yes","destinations":[]})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"encoderArgs":"-i","fromStdin":true,"destinations":[]})", "invalid type: string \"-i\", expected a sequence"},
      {R"({"encoderArgs":[1],"fromStdin":true,"destinations":[]})", "invalid type: integer `1`, expected a string"},
      {R"({"encoderArgs":[],"fromStdin":null,"destinations":[]})", "invalid type: null, expected a boolean"},
      {R"({"encoderArgs":[],"fromStdin":true,"destinations":[{}]})", "missing field `id`"},
      {R"({"encoderArgs":[],"fromStdin":true,"destinations":[{"id":"a","args":null}]})",
       "invalid type: null, expected a sequence"},
      {R"({"encoderArgs":[],"fromStdin":true,"destinations":[{"id":"a","pieces":7}]})",
       "invalid type: integer `7`, expected a string"},
      {R"({"encoderArgs":[],"fromStdin":true,"captions":{"fps":30},"destinations":[]})", "missing field `cues`"},
      {R"({"encoderArgs":[],"fromStdin":true,"captions":{"fps":-1,"cues":[]},"destinations":[]})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"encoderArgs":[],"fromStdin":true,"captions":{"fps":4294967296,"cues":[]},"destinations":[]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"encoderArgs":[],"fromStdin":true,"captions":{"fps":29.97,"cues":[]},"destinations":[]})",
       "invalid type: floating point `29.97`, expected u32"},
      {R"({"encoderArgs":[],"fromStdin":true,"captions":{"fps":30,"cues":[{"start":"0","end":1,"text":""}]},"destinations":[]})",
       "invalid type: string \"0\", expected f64"},
      {R"({"encoderArgs":[],"fromStdin":true,"captions":5,"destinations":[]})",
       "invalid type: integer `5`, expected struct LiveCaptions"},
      {R"("plan")", "invalid type: string \"plan\", expected struct LivePlan"},
      {R"(true)", "invalid type: boolean `true`, expected struct LivePlan"},
      // Array forms.
      {R"([[],true])", "invalid length 4, expected struct LivePlan with 5 elements"},
      {R"([[]])", "invalid length 1, expected struct LivePlan with 5 elements"},
      {R"([])", "invalid length 0, expected struct LivePlan with 5 elements"},
      {R"([[],true,false,null,[],7])", "invalid length 6, expected fewer elements in array"},
      {R"([[],true,false,[30],[]])", "invalid length 1, expected struct LiveCaptions with 2 elements"},
      {R"([[],true,false,[30,[[1,2]]],[]])", "invalid length 2, expected struct LiveCue with 3 elements"},
      {R"([[],true,false,null,[[]]])", "invalid length 0, expected struct PlanDestination with 3 elements"},
      {R"([[],true,false,null,[["a",[],null,1]]])", "invalid length 4, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(plan_error(c.json), c.want) << c.json;
}

TEST(PlanReader, ValidObjectAndArrayForms) {
  // Unknown keys are ignored. When screen, captions, args and pieces are absent, they become
  // false, none, empty and none.
  auto a = read_plan_json(R"({"encoderArgs":[],"fromStdin":false,"destinations":[{"id":"a"}],"unknown":1})");
  ASSERT_TRUE(a) << a.message();
  EXPECT_FALSE(a->screen);
  EXPECT_FALSE(a->captions);
  ASSERT_EQ(a->destinations.size(), 1u);
  EXPECT_EQ(a->destinations[0].id, "a");
  EXPECT_TRUE(a->destinations[0].args.empty());
  EXPECT_FALSE(a->destinations[0].pieces);

  // Only a destination's id is required positionally: ["a"] passes, while the empty array in the
  // error cases fails.
  auto b = read_plan_json(R"([["-i","pipe:0"],true,false,null,[["a"]]])");
  ASSERT_TRUE(b) << b.message();
  EXPECT_EQ(b->encoder_args, (std::vector<std::string>{"-i", "pipe:0"}));
  EXPECT_TRUE(b->from_stdin);
  ASSERT_EQ(b->destinations.size(), 1u);
  EXPECT_EQ(b->destinations[0].id, "a");

  auto c = read_plan_json(
      R"({"encoderArgs":[],"fromStdin":true,"captions":{"fps":30,"cues":[{"start":1,"end":2.5,"text":"Hi"}]},)"
      R"("destinations":[{"id":"q","pieces":"demo-1","args":["x"]},{"id":"r","pieces":null}]})");
  ASSERT_TRUE(c) << c.message();
  ASSERT_TRUE(c->captions);
  EXPECT_EQ(c->captions->fps, 30u);
  ASSERT_EQ(c->captions->cues.size(), 1u);
  EXPECT_EQ(c->captions->cues[0].start, 1.0);
  EXPECT_EQ(c->captions->cues[0].end, 2.5);
  EXPECT_EQ(c->captions->cues[0].text, "Hi");
  EXPECT_EQ(c->destinations[0].pieces, "demo-1");
  EXPECT_FALSE(c->destinations[1].pieces);  // null counts as absent

  // Reversed cue times, empty and repeated ids pass: the plan reader checks types only.
  EXPECT_TRUE(read_plan_json(
      R"({"encoderArgs":[],"fromStdin":true,"captions":[0,[[5,-1,""]]],"destinations":[{"id":""},{"id":""}]})"));
}

TEST(PlanReader, ParsedValuesBehaveLikeText) {
  // The host hands arguments already parsed: same answers, duplicates aside.
  auto parsed = nlohmann::json::parse(R"({"encoderArgs":[],"fromStdin":true,"captions":{"fps":1.0,"cues":[]},"destinations":[]})");
  auto r = read_plan(json_tree_from(parsed));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "invalid type: floating point `1.0`, expected u32");
  auto ok = read_plan(json_tree_from(nlohmann::json::parse(R"([[],false,false,null,[{"id":"a"}]])")));
  EXPECT_TRUE(ok) << ok.message();
}

TEST(Base64Chunks, ReadAndDecode) {
  // Extra keys are ignored. Four base64 characters give three bytes, here all zero.
  auto object = read_base64_chunk(parse_json_tree(R"({"session":3,"base64":"AAAA","extra":true})").value());
  ASSERT_TRUE(object) << object.message();
  EXPECT_EQ(object->session, 3u);
  EXPECT_EQ(object->bytes, (std::vector<std::uint8_t>{0, 0, 0}));

  // The array form is [session, base64].
  auto array = read_base64_chunk(parse_json_tree(R"([7,"AAAA"])").value());
  ASSERT_TRUE(array);
  EXPECT_EQ(array->session, 7u);

  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {R"([3])", "invalid length 1, expected struct Base64Chunk with 2 elements"},
      {R"({"session":7,"base64":"AAA"})", "Invalid padding"},
      {R"({"session":7})", "missing field `base64`"},
      {R"({"session":-7,"base64":""})", "invalid value: integer `-7`, expected u32"},
      {R"({"session":"7","base64":""})", "invalid type: string \"7\", expected u32"},
      {R"({"session":7,"base64":"AA!A"})", "Invalid symbol 33, offset 2."},
      {R"({"session":7,"base64":"AB=="})", "Invalid last symbol 66, offset 1."},
      {R"({"session":7,"base64":"A"})", "Invalid input length: 1"},
      {R"({"session":7,"base64":"AA="})", "Invalid padding"},
      {R"({"session":7,"base64":"AAAA===="})", "Invalid padding"},
      {R"({"session":7,"base64":"AA=A"})", "Invalid symbol 61, offset 2."},
  };
  // Each case must fail with exactly this text. A one-character input fails on length, while three
  // characters without '=' fail on padding. "AB==" is refused because B's low bits would be
  // dropped by a one-byte result.
  for (const auto& c : cases) {
    auto r = read_base64_chunk(parse_json_tree(c.json).value());
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.message(), c.want) << c.json;
  }
  EXPECT_EQ(decode_base64("aGVsbG8=").value(), (std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_TRUE(decode_base64("").value().empty());
  // '+' and '/' are symbols of the standard alphabet, not the URL-safe one.
  EXPECT_EQ(decode_base64("+/8=").value(), (std::vector<std::uint8_t>{0xFB, 0xFF}));
}

// Only decimal digits with at most one leading '+' are accepted, and leading zeros are allowed.
// Whitespace, '-', hex and a missing header all give none. 4294967295 is the largest u32, so
// 4294967296 overflows and is rejected.
TEST(SessionHeader, Cases) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::uint32_t> want;
  } cases[] = {
      {"7", 7u},          {"+7", 7u},           {"0", 0u},           {"4294967295", 4294967295u},
      {"-7", {}},         {"4294967296", {}},   {"", {}},            {" 7", {}},
      {"7 ", {}},         {"+", {}},            {"++7", {}},         {std::nullopt, {}},
      {"7\t", {}},        {"\xC3\xA9", {}},     {"0x7", {}},         {"007", 7u},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_session_header(c.value), c.want) << c.value.value_or("<none>");
}

// The serializers write keys in a fixed order and include every key even at its default: retries
// 0, error null, kbps 0 and behind false.
TEST(Payloads, FixedKeyOrderAndNumberForms) {
  LiveStatus s;
  s.session = 4;
  s.state = LiveSessionState::Live;
  s.seconds = 12.5;
  s.speed = 1.01;
  DestinationStatus a;
  a.id = "a";
  a.state = DestinationState::Live;
  a.kbps = 2500;
  s.destinations.push_back(a);
  // Integers stay integers (kbps 2500), and doubles keep their short form (12.5, 1.01).
  EXPECT_EQ(serialize_live_status(s).dump(),
            R"({"session":4,"state":"live","error":null,"seconds":12.5,"speed":1.01,"destinations":[)"
            R"({"id":"a","state":"live","retries":0,"error":null,"kbps":2500,"behind":false}]})");

  DestinationStatus b;
  b.id = "b";
  b.state = DestinationState::Retrying;
  b.retries = 2;
  b.error = "line one\n\"two\"";
  EXPECT_EQ(serialize_destination_status(b).dump(),
            R"({"id":"b","state":"retrying","retries":2,"error":"line one\n\"two\"","kbps":0,"behind":false})");

  LiveStatus odd;
  odd.state = LiveSessionState::Failed;
  odd.error = "ffmpeg stopped unexpectedly.";
  odd.seconds = std::numeric_limits<double>::infinity();
  odd.speed = std::numeric_limits<double>::quiet_NaN();
  // Infinity and NaN have no JSON number form, so seconds and speed come out as null. session
  // defaults to 0 and destinations to empty.
  EXPECT_EQ(serialize_live_status(odd).dump(),
            R"({"session":0,"state":"failed","error":"ffmpeg stopped unexpectedly.","seconds":null,"speed":null,"destinations":[]})");

  // The aggregate fields are session, id, seq, bytes and last, in the same order as the output.
  LivePieceEvent last{4, "quorvel", -1, 0, true};
  EXPECT_EQ(serialize_live_piece_event(last).dump(), R"({"session":4,"id":"quorvel","seq":-1,"bytes":0,"last":true})");

  // The state names are the lowercase words used in the status JSON.
  EXPECT_STREQ(serialize_session_state(LiveSessionState::Stopping), "stopping");
  EXPECT_STREQ(serialize_destination_state(DestinationState::Connecting), "connecting");
  EXPECT_STREQ(serialize_destination_state(DestinationState::Ended), "ended");
}
