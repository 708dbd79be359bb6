// CEA-608 pop-on captions for a live stream: cue texts folded to what line-21 decoders
// can show, broken into lines of at most 32 characters, grouped two lines to a screen on
// the bottom rows, and scheduled as one field-1 byte pair per video frame.
//
//   std::vector<CaptionCue> cues{{1.0, 3.0, "Hello world"}};
//   BuiltSchedule built = build_caption_schedule(30, cues);
//   // built.schedule: frame number -> byte pair (without parity); built.fps: 30.
//   // Hand both to a CaptionInjector (injector.h).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::live_captions {

// Two 7-bit caption bytes; parity is added when they are sent.
struct BytePair {
  std::uint8_t first = 0;
  std::uint8_t second = 0;
  friend bool operator==(const BytePair&, const BytePair&) = default;
};

// Control codes of channel 1, field 1.
namespace cc {
inline constexpr BytePair kResumeCaptionLoading{0x14, 0x20};
inline constexpr BytePair kEraseNonDisplayed{0x14, 0x2E};
inline constexpr BytePair kEndOfCaption{0x14, 0x2F};
inline constexpr BytePair kEraseDisplayed{0x14, 0x2C};
inline constexpr BytePair kNull{0x00, 0x00};
// Preamble address code for row 14 or 15 with an indent of 0, 4, ... 28 columns.
BytePair preamble(int row, int indent);
// Tab Offset 1 to 3 columns.
inline constexpr BytePair tab_offset(int columns) { return {0x17, static_cast<std::uint8_t>(0x20 + columns)}; }
}  // namespace cc

// How one character is sent.
struct Cea608Code {
  enum class Kind { None, Basic, Special, Extended };
  Kind kind = Kind::None;
  std::uint8_t basic = 0;   // Basic: the byte; Extended: the fallback byte sent first
  BytePair pair;            // Special and Extended: the two-byte code (sent twice)
};
Cea608Code cea608_code(char32_t c);

// Odd parity in bit 7 over the low 7 bits.
std::uint8_t odd_parity(std::uint8_t byte);

// The cue text folded to characters that have a code. Nothing when more than a quarter
// of its letters and digits cannot be shown (the cue is then dropped).
std::optional<std::u32string> fold_caption_text(std::string_view utf8);

// Lines of at most 32 characters.
std::vector<std::u32string> break_caption_lines(std::u32string_view folded);

// The byte pairs that load one pop-on screen of one or two lines (RCL, ENM, then per
// line its centring codes and characters); End Of Caption is not included.
std::vector<BytePair> screen_pairs(std::span<const std::u32string> lines);

struct CaptionCue {
  double start = 0;  // seconds
  double end = 0;
  std::string text;  // UTF-8
};

// Frame number -> the one pair sent with that frame.
using CaptionSchedule = std::map<std::uint64_t, BytePair>;

struct BuiltSchedule {
  CaptionSchedule schedule;
  std::uint64_t fps = 1;  // effective frame rate: 0 and 1 both count as 1
};

// Turns the cues into the whole schedule at once. Unusable cues (times not finite,
// start not before end, too little showable text) are skipped silently.
BuiltSchedule build_caption_schedule(std::uint32_t fps, std::span<const CaptionCue> cues);

}  // namespace quorvel::live_captions
