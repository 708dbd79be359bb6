/*
 * Tests the CEA-608 caption encoder stage by stage. Each character maps to a basic byte, a special
 * pair, or an extended pair with a basic fallback, and bytes get odd parity. Text is folded down
 * to characters that can be shown, broken into lines of at most 32, and laid out by screen_pairs
 * as doubled control pairs and packed character pairs. build_caption_schedule places those pairs
 * on frames from timed cues. The helpers decode UTF-8 test strings and pull frames or visible text
 * out of a schedule.
 */
#include "live_captions/cea608.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quorvel::live_captions {
namespace {

using Kind = Cea608Code::Kind;

// Decodes UTF-8 by its lead byte: below 0x80 one byte, below 0xE0 two, below 0xF0 three, otherwise
// four. The lead's low bits are then extended by six bits from each following byte.
std::u32string u32(std::string_view utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

// One table row: basic is checked for the Basic and Extended kinds, and the pair for every kind
// except Basic.
struct CodeCase {
  char32_t c;
  Kind kind;
  std::uint8_t basic;
  std::uint8_t first;
  std::uint8_t second;
};

TEST(Cea608Code, CharacterTable) {
  const CodeCase cases[] = {
      {U' ', Kind::Basic, 0x20, 0, 0},        {U'!', Kind::Basic, 0x21, 0, 0},
      {U'\'', Kind::Basic, 0x27, 0, 0},       {U')', Kind::Basic, 0x29, 0, 0},
      {U'+', Kind::Basic, 0x2B, 0, 0},        {U'@', Kind::Basic, 0x40, 0, 0},
      {U'Z', Kind::Basic, 0x5A, 0, 0},        {U'[', Kind::Basic, 0x5B, 0, 0},
      {U']', Kind::Basic, 0x5D, 0, 0},        {U'a', Kind::Basic, 0x61, 0, 0},
      {U'z', Kind::Basic, 0x7A, 0, 0},        {U'á', Kind::Basic, 0x2A, 0, 0},
      {U'é', Kind::Basic, 0x5C, 0, 0},        {U'í', Kind::Basic, 0x5E, 0, 0},
      {U'ó', Kind::Basic, 0x5F, 0, 0},        {U'ú', Kind::Basic, 0x60, 0, 0},
      {U'ç', Kind::Basic, 0x7B, 0, 0},        {U'÷', Kind::Basic, 0x7C, 0, 0},
      {U'Ñ', Kind::Basic, 0x7D, 0, 0},        {U'ñ', Kind::Basic, 0x7E, 0, 0},
      {U'\u2019', Kind::Basic, 0x27, 0, 0},   {U'®', Kind::Special, 0, 0x11, 0x30},
      {U'½', Kind::Special, 0, 0x11, 0x32},   {U'♪', Kind::Special, 0, 0x11, 0x37},
      {U'à', Kind::Special, 0, 0x11, 0x38},   {U'è', Kind::Special, 0, 0x11, 0x3A},
      {U'û', Kind::Special, 0, 0x11, 0x3F},   {U'Á', Kind::Extended, 'A', 0x12, 0x20},
      {U'\u2018', Kind::Extended, '\'', 0x12, 0x26}, {U'`', Kind::Extended, '\'', 0x12, 0x26},
      {U'*', Kind::Extended, '.', 0x12, 0x28}, {U'\u2014', Kind::Extended, '-', 0x12, 0x2A},
      {U'\u201D', Kind::Extended, '"', 0x12, 0x2F}, {U'»', Kind::Extended, '"', 0x12, 0x3F},
      {U'Ã', Kind::Extended, 'A', 0x13, 0x20}, {U'{', Kind::Extended, '(', 0x13, 0x29},
      {U'\\', Kind::Extended, '/', 0x13, 0x2B}, {U'^', Kind::Extended, ' ', 0x13, 0x2C},
      {U'_', Kind::Extended, '-', 0x13, 0x2D}, {U'|', Kind::Extended, '/', 0x13, 0x2E},
      {U'~', Kind::Extended, '-', 0x13, 0x2F}, {U'Ä', Kind::Extended, 'A', 0x13, 0x30},
      {U'ß', Kind::Extended, 's', 0x13, 0x34}, {U'¤', Kind::Extended, ' ', 0x13, 0x36},
      {U'ø', Kind::Extended, 'o', 0x13, 0x3B},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.c));
    auto code = cea608_code(c.c);
    EXPECT_EQ(code.kind, c.kind);
    if (c.kind == Kind::Basic || c.kind == Kind::Extended) {
      EXPECT_EQ(code.basic, c.basic);
    }
    if (c.kind != Kind::Basic) {
      EXPECT_EQ(code.pair, (BytePair{c.first, c.second}));
    }
  }
  // Controls, DEL and characters outside the supported sets map to None.
  for (char32_t none : {U'\t', U'\x7f', U'×', U'¬', U'€', U'α', U'д', U'😀', U'\x1f'}) {
    SCOPED_TRACE(static_cast<std::uint32_t>(none));
    EXPECT_EQ(cea608_code(none).kind, Kind::None);
  }
}

// The special and extended sets in code order; "?" marks codes that carry no character.
TEST(Cea608Code, SpecialAndExtendedSetsInFull) {
  // characters lists a whole set in code order; fallbacks, when present, gives the basic character
  // for each position.
  struct Set {
    std::uint8_t first;
    const char* characters;  // codes 0x30-0x3F (special) or 0x20-0x3F (extended)
    const char* fallbacks;
  };
  const Set sets[] = {
      {0x11, "®°½¿™¢£♪à?èâêîôû", nullptr},
      {0x12, "ÁÉÓÚÜü‘¡*?—©?•“”ÀÂÇÈÊËëÎÏïÔÙùÛ«»", "AEOUUu'!.?-c?.\"\"AACEEEeIIiOUuU\"\""},
      {0x13, "ÃãÍÌìÒòÕõ{}\\^_|~ÄäÖöß¥¤?ÅåØø????", "AaIIiOoOo()/ -/-AaOosY ?AaOo????"},
  };
  for (const auto& set : sets) {
    std::u32string chars = u32(set.characters);
    // Special codes begin at 0x30 and extended codes at 0x20.
    std::uint8_t second = set.first == 0x11 ? 0x30 : 0x20;
    for (std::size_t i = 0; i < chars.size(); ++i, ++second) {
      // A "?" slot still advances second, which keeps later characters on their codes.
      if (chars[i] == U'?') continue;
      SCOPED_TRACE(static_cast<std::uint32_t>(chars[i]));
      auto code = cea608_code(chars[i]);
      EXPECT_EQ(code.pair, (BytePair{set.first, second}));
      if (set.fallbacks) {
        EXPECT_EQ(code.kind, Kind::Extended);
        // fallbacks is plain ASCII, one byte per position, so the character index lines up with
        // it.
        EXPECT_EQ(code.basic, static_cast<std::uint8_t>(set.fallbacks[i]));
      } else {
        EXPECT_EQ(code.kind, Kind::Special);
      }
    }
    // Ending at 0x40 proves the strings cover exactly 16 and 32 codes.
    EXPECT_EQ(second, 0x40);
  }
}

TEST(Cea608Code, OddParity) {
  const std::pair<std::uint8_t, std::uint8_t> cases[] = {
      {0x14, 0x94}, {0x20, 0x20}, {0x2C, 0x2C}, {0x41, 0xC1}, {0x00, 0x80}, {0x7F, 0x7F}, {0x94, 0x94}, {0x01, 0x01},
  };
  // Every result has an odd count of one bits: 0x14 has two and gains the top bit as 0x94, 0x20
  // has one and stays, and 0x00 becomes 0x80.
  for (auto [in, out] : cases) EXPECT_EQ(odd_parity(in), out) << int(in);
}

TEST(Cea608Fold, KeepsShowableAndReplacesOthers) {
  // Dashes, ligatures and ellipses become ASCII, and ½ keeps its code. € has no code and is
  // dropped without counting as a lost letter. Every space-like character and line break becomes a
  // plain space.
  const std::pair<const char*, const char*> cases[] = {
      {"Café – 10½ €", "Café - 10½ "},
      {"Ærø œuvre…", "AErø oeuvre..."},  // ø is extended, kept
      {"Łódź Ș ÿ Đ ħ", "Lódz S y D h"},
      {"a\u00a0b\tc\u2009d\u202fe\nf\rg\u3000h", "a b c d e f g h"},
      {"\u2032\u2033\u201a\u201e\u2039\u203a\u2212", "'\",\"\"\"-"},
  };
  for (auto [in, out] : cases) {
    auto folded = fold_caption_text(in);
    ASSERT_TRUE(folded) << in;
    EXPECT_EQ(*folded, u32(out)) << in;
  }
}

TEST(Cea608Fold, DropsCueThatLosesMoreThanAQuarter) {
  // Letters that cannot be folded count as lost; text wholly in Greek or Cyrillic loses every
  // letter and is dropped.
  EXPECT_FALSE(fold_caption_text("Καλημέρα κόσμε"));
  EXPECT_FALSE(fold_caption_text("Привет"));
  // 4 Greek letters lost against 19 kept is under a quarter, so the cue survives without the Greek
  // but with its space.
  auto mixed = fold_caption_text("one two three four five καλά");
  ASSERT_TRUE(mixed);
  EXPECT_EQ(*mixed, u32("one two three four five "));
  // 4 of 16 letters lost is exactly a quarter: kept.
  EXPECT_TRUE(fold_caption_text("abcdefghijkl ДДДД"));
  // 11 kept letters and 4 lost make 4 of 15, which is over a quarter.
  EXPECT_FALSE(fold_caption_text("abcdefghijk ДДДД"));
  // Symbols and invalid bytes are not letters: dropped without counting.
  auto odd = fold_caption_text("ok \xff\xfe 😀");
  ASSERT_TRUE(odd);
  EXPECT_EQ(*odd, u32("ok  "));
}

TEST(Cea608Lines, BreaksAtThirtyTwoCharacters) {
  // A 40-letter word has no space to break at, so it is cut after 32 and the rest joins the next
  // word.
  std::string word40(40, 'x');
  auto lines = break_caption_lines(u32(word40 + " tail"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::u32string(32, U'x'));
  EXPECT_EQ(lines[1], u32("xxxxxxxx tail"));

  // Runs of spaces collapse, and a word too long for the current line starts a fresh one: "a"
  // alone, then the 64 y split 32 and 32.
  lines = break_caption_lines(u32("a  " + std::string(64, 'y')));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], u32("a"));
  EXPECT_EQ(lines[2], std::u32string(32, U'y'));

  // Characters, not bytes: 32 accented letters fit one line.
  std::string accented;
  for (int i = 0; i < 16; ++i) accented += "éé";
  lines = break_caption_lines(u32(accented + " x"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 32u);

  // Leading, trailing and doubled spaces are dropped. Adding " the" to the 30-character first line
  // would make 34, so the break comes there; all-space text gives no lines.
  lines = break_caption_lines(u32("   the quick  brown fox jumps over the lazy dog   "));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], u32("the quick brown fox jumps over"));
  EXPECT_EQ(lines[1], u32("the lazy dog"));
  EXPECT_TRUE(break_caption_lines(u32("   ")).empty());
}

// Builds a pair list from int pairs, truncating each value to a byte.
std::vector<BytePair> P(std::initializer_list<std::pair<int, int>> list) {
  std::vector<BytePair> out;
  for (auto [a, b] : list) out.push_back({static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)});
  return out;
}

TEST(Cea608Screen, CentresLinesWithPreambleAndTabOffset) {
  // A full 32-character line has no lead, so the three doubled control pairs are followed straight
  // by 16 character pairs, with no tab pairs.
  std::vector<std::u32string> full{std::u32string(32, U'a')};
  auto pairs = screen_pairs(full);
  ASSERT_GE(pairs.size(), 6u);
  EXPECT_EQ(std::vector<BytePair>(pairs.begin(), pairs.begin() + 6),
            P({{0x14, 0x20}, {0x14, 0x20}, {0x14, 0x2E}, {0x14, 0x2E}, {0x14, 0x70}, {0x14, 0x70}}));
  EXPECT_EQ(pairs[6], (BytePair{'a', 'a'}));
  EXPECT_EQ(pairs.size(), 6u + 16u);

  // Ten characters leave 22 of 32 free: the lead is 11, split into an indent of 8 and a tab of 3.
  std::vector<std::u32string> ten{u32("0123456789")};
  pairs = screen_pairs(ten);
  EXPECT_EQ(pairs, P({{0x14, 0x20}, {0x14, 0x20}, {0x14, 0x2E}, {0x14, 0x2E}, {0x14, 0x74}, {0x14, 0x74},
                      {0x17, 0x23}, {0x17, 0x23}, {'0', '1'}, {'2', '3'}, {'4', '5'}, {'6', '7'}, {'8', '9'}}));

  std::vector<std::u32string> two{u32("Hi"), u32("Yes.")};
  pairs = screen_pairs(two);
  // "Hi": pad 30, lead 15 -> indent 12 (0x56 on row 14), tab 3; "Yes.": lead 14 -> 0x76, tab 2.
  EXPECT_EQ(pairs, P({{0x14, 0x20}, {0x14, 0x20}, {0x14, 0x2E}, {0x14, 0x2E}, {0x14, 0x56}, {0x14, 0x56},
                      {0x17, 0x23}, {0x17, 0x23}, {'H', 'i'}, {0x14, 0x76}, {0x14, 0x76}, {0x17, 0x22},
                      {0x17, 0x22}, {'Y', 'e'}, {'s', '.'}}));
}

TEST(Cea608Screen, SpecialAndExtendedCharacters) {
  // Special after a lone character flushes it; extended puts its fallback first.
  std::vector<std::u32string> lines{u32("aÄ½bÄ")};
  auto pairs = screen_pairs(lines);
  std::vector<BytePair> chars(pairs.begin() + 8, pairs.end());  // after RCL, ENM, PAC, TO (lead 13)
  EXPECT_EQ(chars, P({{'a', 'A'}, {0x13, 0x30}, {0x13, 0x30}, {0x11, 0x32}, {0x11, 0x32}, {'b', 'A'},
                      {0x13, 0x30}, {0x13, 0x30}}));

  lines = {u32("Ä")};
  pairs = screen_pairs(lines);
  chars.assign(pairs.begin() + 8, pairs.end());
  // A lone extended character still needs its fallback, padded with 0x00 into its own pair before
  // the doubled code.
  EXPECT_EQ(chars, P({{'A', 0x00}, {0x13, 0x30}, {0x13, 0x30}}));

  lines = {u32("xy½z")};
  pairs = screen_pairs(lines);
  chars.assign(pairs.begin() + 6, pairs.end());  // lead 14: indent 12, tab 2
  // The special code right after the full pair "xy" needs no flush, and the final lone "z" is
  // padded with 0x00.
  EXPECT_EQ(chars, P({{0x17, 0x22}, {0x17, 0x22}, {'x', 'y'}, {0x11, 0x32}, {0x11, 0x32}, {'z', 0x00}}));
}

// Frames of each pair equal to `pair`, in order.
std::vector<std::uint64_t> frames_of(const CaptionSchedule& s, BytePair pair) {
  std::vector<std::uint64_t> out;
  for (const auto& [frame, p] : s)
    if (p == pair) out.push_back(frame);
  return out;
}

// Keeps only pairs whose first byte is 0x20 or more and drops zero padding, giving the printable
// text in schedule order.
std::string text_on_screen(const CaptionSchedule& s) {
  std::string out;
  for (const auto& [frame, p] : s) {
    if (p.first < 0x20) continue;  // control codes
    for (std::uint8_t b : {p.first, p.second})
      if (b != 0) out.push_back(static_cast<char>(b));
  }
  return out;
}

TEST(Cea608Schedule, OneCueTimedAndErased) {
  std::vector<CaptionCue> cues{{1.0, 3.0, "Hello world"}};
  auto built = build_caption_schedule(30, cues);
  EXPECT_EQ(built.fps, 30u);
  const auto& s = built.schedule;
  // RCL x2, ENM x2, PAC x2, TO x2 (lead 10: indent 8, tab 2), 6 character pairs = 14 pairs,
  // loaded from frame 30 - 14 - 2 = 14; EOC on the start frame; EDM on the end frame.
  EXPECT_EQ(frames_of(s, cc::kResumeCaptionLoading), (std::vector<std::uint64_t>{14, 15}));
  EXPECT_EQ(frames_of(s, cc::kEndOfCaption), (std::vector<std::uint64_t>{30, 31}));
  // End 3.0 s at 30 fps is frame 90; the 14 loading pairs plus the doubled EOC and erase make 18.
  EXPECT_EQ(frames_of(s, cc::kEraseDisplayed), (std::vector<std::uint64_t>{90, 91}));
  EXPECT_EQ(text_on_screen(s), "Hello world");
  EXPECT_EQ(s.size(), 14u + 4u);
}

TEST(Cea608Schedule, ErasesOnlyAcrossAPause) {
  // Touching: the second starts within the erase gap (6 frames at 30 fps).
  std::vector<CaptionCue> touching{{1.0, 2.0, "one"}, {2.1, 3.0, "two"}};
  // "two" starts on frame 63, only 3 frames after "one" ends on 60, so no erase goes between them.
  auto s = build_caption_schedule(30, touching).schedule;
  EXPECT_EQ(frames_of(s, cc::kEraseDisplayed), (std::vector<std::uint64_t>{90, 91}));
  std::vector<CaptionCue> apart{{1.0, 2.0, "one"}, {3.0, 4.0, "two"}};
  // Here 30 frames separate the cues, so each gets its own erase.
  s = build_caption_schedule(30, apart).schedule;
  EXPECT_EQ(frames_of(s, cc::kEraseDisplayed), (std::vector<std::uint64_t>{60, 61, 120, 121}));
}

TEST(Cea608Schedule, ScreensShareTheCueTimeByCharacters) {
  // Five lines of 32 characters: three screens, the last one line on row 15.
  std::string text;
  for (int i = 0; i < 5; ++i) text += std::string(32, static_cast<char>('a' + i)) + " ";
  std::vector<CaptionCue> cues{{0.0, 30.0, text}};
  auto s = build_caption_schedule(30, cues).schedule;
  // Screens of 64, 64 and 32 characters: 0-12 s, 12-24 s, 24-30 s. The first one's 40
  // pairs need frames 0 to 39, so its End Of Caption comes late.
  EXPECT_EQ(frames_of(s, cc::kEndOfCaption), (std::vector<std::uint64_t>{40, 41, 360, 361, 720, 721}));
  // Full lines need no tab. Screens one and two use rows 14 and 15 and the last uses row 15 only,
  // each preamble doubled: 2×2 on row 14 and 3×2 on row 15.
  EXPECT_EQ(frames_of(s, cc::preamble(14, 0)).size(), 4u);
  EXPECT_EQ(frames_of(s, cc::preamble(15, 0)).size(), 6u);
  EXPECT_EQ(frames_of(s, cc::kEraseDisplayed), (std::vector<std::uint64_t>{900, 901}));
}

TEST(Cea608Schedule, NeverTwoPairsOnOneFrame) {
  // The second cue's loading would start before the first EOC: it starts after it.
  std::vector<CaptionCue> cues{{1.0, 1.1, "first cue text here"}, {1.05, 2.0, "second"}};
  auto s = build_caption_schedule(30, cues).schedule;
  auto eoc = frames_of(s, cc::kEndOfCaption);
  ASSERT_EQ(eoc.size(), 4u);
  auto rcl = frames_of(s, cc::kResumeCaptionLoading);
  ASSERT_EQ(rcl.size(), 4u);
  // The second cue's first RCL sits on the frame right after the first cue's second EOC copy.
  EXPECT_EQ(rcl[2], eoc[1] + 1);
  EXPECT_EQ(text_on_screen(s), "first cue text heresecond");
}

TEST(Cea608Schedule, UnusableCuesAndFrameRates) {
  std::vector<CaptionCue> cues{{2.0, 1.0, "reversed"}, {1.0, 1.0, "empty"}, {NAN, 2.0, "nan"},
                               {0.0, INFINITY, "inf"}, {0.0, 1.0, "Ελληνικά"}};
  auto built = build_caption_schedule(0, cues);
  // Every cue here is unusable: reversed or zero length, a NaN or infinite time, or text that
  // folds away.
  EXPECT_EQ(built.fps, 1u);
  EXPECT_TRUE(built.schedule.empty());
  // fps 0 counts 1 frame per second; gap 0.
  std::vector<CaptionCue> one{{20.0, 30.0, "x"}};
  auto s = build_caption_schedule(0, one).schedule;
  EXPECT_EQ(frames_of(s, cc::kEndOfCaption), (std::vector<std::uint64_t>{20, 21}));
  EXPECT_EQ(frames_of(s, cc::kEraseDisplayed), (std::vector<std::uint64_t>{30, 31}));
  // Cues are taken by start time, equal starts in the given order; negative times clamp to 0.
  std::vector<CaptionCue> order{{5.0, 6.0, "b"}, {-3.0, 0.5, "a"}, {5.0, 7.0, "c"}};
  EXPECT_EQ(text_on_screen(build_caption_schedule(30, order).schedule), "abc");
  // Huge times saturate instead of wrapping.
  std::vector<CaptionCue> far{{1e300, 1.5e300, "far"}};
  // The bound is the 12 pairs that load and show "far": 6 control, 2 tab, 2 character and 2 EOC.
  EXPECT_LE(build_caption_schedule(30, far).schedule.size(), 12u);
}

// A doubled code must not be split by the erase of the previous screen: decoders drop
// the second copy only when it follows the first directly.
TEST(Cea608Schedule, DoubledCodesStayOnAdjacentFrames) {
  std::vector<CaptionCue> cues{{1.0, 2.0, "Yes."}, {2.56, 5.0, "♪ Happy birthday to you ♪"}};
  auto s = build_caption_schedule(30, cues).schedule;
  // The first cue ends on frame 60 and the second on frame 150; each gets an erase.
  EXPECT_EQ(frames_of(s, cc::kEraseDisplayed), (std::vector<std::uint64_t>{60, 61, 150, 151}));
  for (auto it = s.begin(); it != s.end(); ++it) {
    // Each control code (first byte 0x10 to 0x1F) must be followed on the very next frame by its
    // copy, which is then skipped.
    if (it->second.first >= 0x10 && it->second.first < 0x20) {
      auto next = std::next(it);
      ASSERT_NE(next, s.end());
      EXPECT_EQ(next->first, it->first + 1) << "code at frame " << it->first;
      EXPECT_EQ(next->second, it->second) << "code at frame " << it->first;
      it = next;
    }
  }
  // The ♪ appears twice in the second cue, each time doubled. Its first pair is pushed to frames
  // 62 and 63, just after the erase on 60 and 61.
  auto notes = frames_of(s, {0x11, 0x37});
  ASSERT_EQ(notes.size(), 4u);
  EXPECT_EQ(notes[0], 62u);
  EXPECT_EQ(notes[1], 63u);

  // A split Tab Offset likewise: the loading of a 12-character line (tab 2) starts at
  // frame 53, so its Tab Offset would fall on frames 59 and 62, around the erase on 60, 61.
  std::vector<CaptionCue> tab{{1.0, 2.0, "x"}, {69.0 / 30.0, 4.0, "abcdefghijkl"}};
  s = build_caption_schedule(30, tab).schedule;
  // "x" (tab 3, 9 loading pairs) starts at frame 30 and loads from 19; the second cue at frame 69
  // needs 14 pairs and loads from 53.
  EXPECT_EQ(frames_of(s, cc::kResumeCaptionLoading), (std::vector<std::uint64_t>{19, 20, 53, 54}));
  // The Tab Offset moves past the erase as a whole, onto 62 and 63.
  EXPECT_EQ(frames_of(s, cc::tab_offset(2)), (std::vector<std::uint64_t>{62, 63}));
}

}  // namespace
}  // namespace quorvel::live_captions
