/*
 * Turns UTF-8 cue text into CEA-608 pop-on caption byte pairs and places them on video frames.
 * fold_caption_text maps each code point to a sendable character or an ASCII replacement, and
 * break_caption_lines wraps the result into lines of 32 columns. screen_pairs turns one or two
 * lines into loading codes, centring codes and character pairs. build_caption_schedule splits each
 * cue into two-line screens, gives each a share of the cue's time, and lets Placer fill one
 * frame-to-pair map with at most one pair per frame, doubled codes on adjacent frames.
 */
#include "live_captions/cea608.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace quorvel::live_captions {

namespace cc {
BytePair preamble(int row, int indent) {
  // Row 14 takes one base and every other row the other; the indent is rounded down to a multiple
  // of 4, and each step of 4 columns adds 2 to the second byte, so indent 13 gives 3 steps and
  // base + 6.
  std::uint8_t base = row == 14 ? 0x50 : 0x70;
  return {0x14, static_cast<std::uint8_t>(base + 2 * (indent / 4))};
}
}  // namespace cc

namespace {

using Kind = Cea608Code::Kind;

struct CodeEntry {
  char32_t c;
  Cea608Code code;
};

// basic carries the byte itself; special and ext carry the two-byte code, and ext also keeps a
// fallback character that is sent before its code.
constexpr Cea608Code basic(std::uint8_t b) { return {Kind::Basic, b, {}}; }
constexpr Cea608Code special(std::uint8_t b) { return {Kind::Special, 0, {0x11, b}}; }
constexpr Cea608Code ext(std::uint8_t first, std::uint8_t second, char fallback) {
  return {Kind::Extended, static_cast<std::uint8_t>(fallback), {first, second}};
}

// Characters that are not sent as their own ASCII byte.
constexpr CodeEntry kCodeTable[] = {
    // Basic set, other byte.
    {U'á', basic(0x2A)}, {U'é', basic(0x5C)}, {U'í', basic(0x5E)}, {U'ó', basic(0x5F)},
    {U'ú', basic(0x60)}, {U'ç', basic(0x7B)}, {U'÷', basic(0x7C)}, {U'Ñ', basic(0x7D)},
    {U'ñ', basic(0x7E)}, {U'\u2019', basic(0x27)},
    // Special characters.
    {U'®', special(0x30)}, {U'°', special(0x31)}, {U'½', special(0x32)}, {U'¿', special(0x33)},
    {U'™', special(0x34)}, {U'¢', special(0x35)}, {U'£', special(0x36)}, {U'♪', special(0x37)},
    {U'à', special(0x38)}, {U'è', special(0x3A)}, {U'â', special(0x3B)}, {U'ê', special(0x3C)},
    {U'î', special(0x3D)}, {U'ô', special(0x3E)}, {U'û', special(0x3F)},
    // Extended Western European, first byte 0x12.
    {U'Á', ext(0x12, 0x20, 'A')}, {U'É', ext(0x12, 0x21, 'E')}, {U'Ó', ext(0x12, 0x22, 'O')},
    {U'Ú', ext(0x12, 0x23, 'U')}, {U'Ü', ext(0x12, 0x24, 'U')}, {U'ü', ext(0x12, 0x25, 'u')},
    {U'\u2018', ext(0x12, 0x26, '\'')}, {U'`', ext(0x12, 0x26, '\'')}, {U'¡', ext(0x12, 0x27, '!')},
    {U'*', ext(0x12, 0x28, '.')}, {U'\u2014', ext(0x12, 0x2A, '-')}, {U'©', ext(0x12, 0x2B, 'c')},
    {U'\u2022', ext(0x12, 0x2D, '.')}, {U'\u201C', ext(0x12, 0x2E, '"')}, {U'\u201D', ext(0x12, 0x2F, '"')},
    {U'À', ext(0x12, 0x30, 'A')}, {U'Â', ext(0x12, 0x31, 'A')}, {U'Ç', ext(0x12, 0x32, 'C')},
    {U'È', ext(0x12, 0x33, 'E')}, {U'Ê', ext(0x12, 0x34, 'E')}, {U'Ë', ext(0x12, 0x35, 'E')},
    {U'ë', ext(0x12, 0x36, 'e')}, {U'Î', ext(0x12, 0x37, 'I')}, {U'Ï', ext(0x12, 0x38, 'I')},
    {U'ï', ext(0x12, 0x39, 'i')}, {U'Ô', ext(0x12, 0x3A, 'O')}, {U'Ù', ext(0x12, 0x3B, 'U')},
    {U'ù', ext(0x12, 0x3C, 'u')}, {U'Û', ext(0x12, 0x3D, 'U')}, {U'«', ext(0x12, 0x3E, '"')},
    {U'»', ext(0x12, 0x3F, '"')},
    // Extended, first byte 0x13.
    {U'Ã', ext(0x13, 0x20, 'A')}, {U'ã', ext(0x13, 0x21, 'a')}, {U'Í', ext(0x13, 0x22, 'I')},
    {U'Ì', ext(0x13, 0x23, 'I')}, {U'ì', ext(0x13, 0x24, 'i')}, {U'Ò', ext(0x13, 0x25, 'O')},
    {U'ò', ext(0x13, 0x26, 'o')}, {U'Õ', ext(0x13, 0x27, 'O')}, {U'õ', ext(0x13, 0x28, 'o')},
    {U'{', ext(0x13, 0x29, '(')}, {U'}', ext(0x13, 0x2A, ')')}, {U'\\', ext(0x13, 0x2B, '/')},
    {U'^', ext(0x13, 0x2C, ' ')}, {U'_', ext(0x13, 0x2D, '-')}, {U'|', ext(0x13, 0x2E, '/')},
    {U'~', ext(0x13, 0x2F, '-')}, {U'Ä', ext(0x13, 0x30, 'A')}, {U'ä', ext(0x13, 0x31, 'a')},
    {U'Ö', ext(0x13, 0x32, 'O')}, {U'ö', ext(0x13, 0x33, 'o')}, {U'ß', ext(0x13, 0x34, 's')},
    {U'¥', ext(0x13, 0x35, 'Y')}, {U'¤', ext(0x13, 0x36, ' ')}, {U'Å', ext(0x13, 0x38, 'A')},
    {U'å', ext(0x13, 0x39, 'a')}, {U'Ø', ext(0x13, 0x3A, 'O')}, {U'ø', ext(0x13, 0x3B, 'o')},
};

// ASCII characters sent as their own byte: 0x2A, 0x5C, 0x5E-0x60 and 0x7B-0x7F carry
// other characters in the basic set.
bool ascii_basic(char32_t c) {
  // Bytes below 0x20 are not characters, and every byte above 0x7A carries another character, so
  // all of these go to the table lookup.
  if (c < 0x20 || c > 0x7A) return false;
  return c != 0x2A && c != 0x5C && c != 0x5E && c != 0x5F && c != 0x60;
}

const std::unordered_map<char32_t, Cea608Code>& code_map() {
  // Built on the first call, once even when first calls run concurrently (a function-local
  // static), and never deleted.
  static const auto* map = [] {
    auto* m = new std::unordered_map<char32_t, Cea608Code>();
    for (const auto& e : kCodeTable) m->emplace(e.c, e.code);
    return m;
  }();
  return *map;
}

// Letters of Latin Extended-A (and a few others) whose diacritic is dropped. Letters
// without a canonical decomposition are listed; the others decompose.
constexpr std::pair<char32_t, char> kBaseLetterOverrides[] = {
    {U'Đ', 'D'}, {U'Ð', 'D'}, {U'đ', 'd'}, {U'ð', 'd'}, {U'Ħ', 'H'}, {U'ħ', 'h'}, {U'ı', 'i'},
    {U'Ŀ', 'L'}, {U'Ł', 'L'}, {U'ŀ', 'l'}, {U'ł', 'l'}, {U'Ŧ', 'T'}, {U'ŧ', 't'},
};

bool in_table_a(char32_t c) {
  // Excluded code points fall through to the later branches of fold_caption_text; Ĳ, ĳ, Œ and œ
  // reach ligature() there.
  if (c >= 0x0100 && c <= 0x017E)
    return c != 0x0138 && c != 0x0149 && c != 0x014A && c != 0x014B && c != 0x0132 && c != 0x0133 &&
           c != 0x0152 && c != 0x0153;
  switch (c) {
    case U'Ý': case U'ý': case U'ÿ': case U'Ð': case U'ð':
    case U'Ș': case U'ș': case U'Ț': case U'ț':
      return true;
    default:
      return false;
  }
}

// The overrides come first because these letters do not decompose; Š (U+0160) decomposes to S plus
// a combining caron, so it yields 'S'.
std::optional<char32_t> base_letter(char32_t c) {
  for (const auto& [letter, base] : kBaseLetterOverrides)
    if (letter == c) return static_cast<char32_t>(base);
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
  if (U_FAILURE(status)) return std::nullopt;
  UChar buffer[8];
  int32_t n = unorm2_getDecomposition(nfd, static_cast<UChar32>(c), buffer, 8, &status);
  // A negative or zero length means no decomposition, and one longer than 8 units sets an error; a
  // first unit that is not ASCII is also rejected.
  if (U_FAILURE(status) || n <= 0 || buffer[0] >= 0x80) return std::nullopt;
  return static_cast<char32_t>(buffer[0]);
}

const char* table_b(char32_t c) {
  switch (c) {
    case 0x2013: case 0x2010: case 0x2011: case 0x2012: case 0x2212: return "-";
    case 0x2032: return "'";
    case 0x2033: case 0x201E: case 0x2039: case 0x203A: return "\"";
    case 0x201A: return ",";
    case 0x00A0: case 0x2009: case 0x202F: case U'\t': case U'\n': case U'\r': return " ";
    default: return nullptr;
  }
}

const char* ligature(char32_t c) {
  switch (c) {
    case U'Æ': return "AE";
    case U'æ': return "ae";
    case U'Œ': return "OE";
    case U'œ': return "oe";
    case U'Þ': return "Th";
    case U'þ': return "th";
    case U'Ĳ': return "IJ";
    case U'ĳ': return "ij";
    case U'…': return "...";
    default: return nullptr;
  }
}

// Decides which characters count toward the quarter-lost rule of fold_caption_text.
bool letter_or_digit(char32_t c) {
  auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

void append_ascii(std::u32string& out, const char* text) {
  for (; *text; ++text) out.push_back(static_cast<char32_t>(*text));
}

constexpr std::size_t kLineWidth = 32;

}  // namespace

// Printable ASCII outside the reassigned bytes is sent as itself; anything else needs a table
// entry, and the default Cea608Code, Kind::None, means it cannot be sent.
Cea608Code cea608_code(char32_t c) {
  if (ascii_basic(c)) return basic(static_cast<std::uint8_t>(c));
  const auto& map = code_map();
  auto it = map.find(c);
  return it == map.end() ? Cea608Code{} : it->second;
}

// If the low 7 bits hold an even number of ones, bit 7 is set to make the count odd: 0x14 has two
// ones and becomes 0x94, while 0x20 has one and stays 0x20.
std::uint8_t odd_parity(std::uint8_t byte) {
  std::uint8_t low = byte & 0x7F;
  return (std::popcount(low) % 2 == 0) ? static_cast<std::uint8_t>(low | 0x80) : low;
}

std::optional<std::u32string> fold_caption_text(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  std::size_t counted = 0, lost = 0;
  const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
  // U8_NEXT takes an int32_t length, so bytes past INT32_MAX are never read.
  auto length = static_cast<int32_t>(std::min<std::size_t>(utf8.size(), std::numeric_limits<int32_t>::max()));
  for (int32_t i = 0; i < length;) {
    UChar32 u;
    U8_NEXT(s, i, length, u);
    // Malformed UTF-8 gives a negative value, read as U+FFFD, which matches none of the branches
    // below and is not counted as lost.
    char32_t c = u < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(u);
    bool counts = letter_or_digit(c);
    if (counts) ++counted;
    // Branch order matters: a character with its own code is kept before any folding is tried, and
    // only Table A letters are reduced to a base letter.
    if (cea608_code(c).kind != Kind::None) {
      out.push_back(c);
    } else if (auto base = in_table_a(c) ? base_letter(c) : std::nullopt) {
      out.push_back(*base);
    } else if (const char* replacement = table_b(c)) {
      append_ascii(out, replacement);
    } else if (u_hasBinaryProperty(u < 0 ? 0xFFFD : u, UCHAR_WHITE_SPACE)) {
      out.push_back(U' ');
    } else if (const char* letters = ligature(c)) {
      append_ascii(out, letters);
    } else if (counts) {
      // Only letters and digits that disappear count as lost; dropped punctuation and symbols do
      // not.
      ++lost;
    }
  }
  // Dropped when lost letters exceed a quarter of the counted ones: with 8 counted, 2 lost passes
  // (8 > 8 is false) and 3 lost fails (12 > 8). Empty text gives an empty string.
  if (4 * lost > counted) return std::nullopt;
  return out;
}

std::vector<std::u32string> break_caption_lines(std::u32string_view folded) {
  std::vector<std::u32string> lines;
  std::u32string line;
  auto close = [&] {
    lines.push_back(std::move(line));
    line.clear();
  };
  std::size_t at = 0;
  while (at < folded.size()) {
    // Runs of spaces are skipped, so no line starts or ends with a space or holds two in a row.
    if (folded[at] == U' ') {
      ++at;
      continue;
    }
    std::size_t end = folded.find(U' ', at);
    if (end == std::u32string_view::npos) end = folded.size();
    std::u32string_view word = folded.substr(at, end - at);
    at = end;
    // An overlong word closes the current line and is cut into 32-character lines; its remainder
    // of 1 to 32 characters then goes on as an ordinary word, so a 70-character word gives 32, 32
    // and a 6-character start of the next line.
    if (word.size() > kLineWidth) {
      if (!line.empty()) close();
      while (word.size() > kLineWidth) {
        lines.emplace_back(word.substr(0, kLineWidth));
        word.remove_prefix(kLineWidth);
      }
    }
    // A word joins the line when line, one space and word total at most 32: a 20-character line
    // takes an 11-character word but not a 12-character one.
    if (!line.empty() && line.size() + 1 + word.size() > kLineWidth) close();
    if (!line.empty()) line.push_back(U' ');
    line.append(word);
  }
  if (!line.empty()) close();
  return lines;
}

std::vector<BytePair> screen_pairs(std::span<const std::u32string> lines) {
  std::vector<BytePair> pairs;
  auto twice = [&](BytePair p) {
    pairs.push_back(p);
    pairs.push_back(p);
  };
  // Resume Caption Loading and Erase Non-Displayed come first, each doubled, before any row is
  // addressed.
  twice(cc::kResumeCaptionLoading);
  twice(cc::kEraseNonDisplayed);
  const std::size_t n = lines.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto& line = lines[i];
    // Lines are placed at the bottom: the last line goes on row 15 and the one before it on row
    // 14.
    int row = static_cast<int>(15 - (n - 1 - i));
    // Centring: a 10-character line has pad 22 and lead 11, so the preamble indents 8 and a Tab
    // Offset adds the other 3 columns.
    std::size_t pad = kLineWidth - std::min(line.size(), kLineWidth);
    std::size_t lead = pad / 2;
    twice(cc::preamble(row, static_cast<int>(4 * (lead / 4))));
    if (lead % 4 != 0) twice(cc::tab_offset(static_cast<int>(lead % 4)));

    // Basic bytes go two to a pair; a lone byte waits for its partner and is padded with 0x00 when
    // a two-byte code follows or the line ends.
    std::optional<std::uint8_t> waiting;
    auto put_basic = [&](std::uint8_t b) {
      if (waiting) {
        pairs.push_back({*waiting, b});
        waiting.reset();
      } else {
        waiting = b;
      }
    };
    auto flush = [&] {
      if (waiting) pairs.push_back({*waiting, 0x00});
      waiting.reset();
    };
    for (char32_t c : line) {
      Cea608Code code = cea608_code(c);
      switch (code.kind) {
        case Kind::Basic:
          put_basic(code.basic);
          break;
        case Kind::Special:
          flush();
          twice(code.pair);
          break;
        // The fallback goes out as a basic byte, possibly pairing with a waiting byte, then the
        // extended code follows doubled.
        case Kind::Extended:
          put_basic(code.basic);
          flush();
          twice(code.pair);
          break;
        case Kind::None:
          break;
      }
    }
    flush();
  }
  return pairs;
}

namespace {

constexpr std::uint64_t kMaxFrame = std::numeric_limits<std::uint64_t>::max();

// fmax turns negative and NaN seconds into 0, so both give frame 0; 1.5 s at 30 fps rounds to
// frame 45.
std::uint64_t to_frame(double seconds, std::uint64_t fps) {
  double v = std::round(std::fmax(0.0, seconds) * static_cast<double>(fps));
  if (std::isnan(v) || v <= 0) return 0;
  // 2^64 is the first double beyond the uint64_t range, so such values are clamped to the last
  // frame.
  if (v >= 18446744073709551616.0) return kMaxFrame;
  return static_cast<std::uint64_t>(v);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMaxFrame - b ? kMaxFrame : a + b; }

// Puts pairs on frames that hold none yet. The two copies of a doubled code go on two
// adjacent frames: a decoder drops the second copy only when nothing comes between
// them, so an erase placed in the middle would make it act twice (a music note shown
// twice, a line pushed off centre).
class Placer {
 public:
  explicit Placer(CaptionSchedule& schedule) : schedule_(schedule) {}

  // The frame used, or nothing when no free frame is left at or after `from`.
  std::optional<std::uint64_t> single(BytePair pair, std::uint64_t from) {
    auto f = first_free(from);
    if (f) schedule_.emplace(*f, pair);
    return f;
  }

  // The frame of the second copy.
  std::optional<std::uint64_t> doubled(BytePair pair, std::uint64_t from) {
    auto f = first_free(from);
    while (f && (*f == kMaxFrame || schedule_.contains(*f + 1))) f = *f >= kMaxFrame - 1 ? std::nullopt : first_free(*f + 2);
    if (!f) return std::nullopt;
    schedule_.emplace(*f, pair);
    schedule_.emplace(*f + 1, pair);
    return *f + 1;
  }

  // Places a run of pairs in order from `from`; the frame of the last one placed.
  std::optional<std::uint64_t> run(std::span<const BytePair> pairs, std::uint64_t from) {
    std::optional<std::uint64_t> last;
    for (std::size_t i = 0; i < pairs.size();) {
      // A pair counts as a doubled code only when its first byte is a control byte below 0x20 and
      // the next pair equals it, so two equal character pairs are placed one at a time.
      bool is_doubled = pairs[i].first < 0x20 && i + 1 < pairs.size() && pairs[i + 1] == pairs[i];
      auto at = is_doubled ? doubled(pairs[i], from) : single(pairs[i], from);
      i += is_doubled ? 2 : 1;
      // When no frame is left, the rest of the run is dropped and the last frame used is returned.
      if (!at) return last;
      last = at;
      // Each next pair goes after the previous one, so the run stays in order even when it has to
      // skip frames already taken.
      from = saturating_add(*at, 1);
    }
    return last;
  }

 private:
  std::optional<std::uint64_t> first_free(std::uint64_t f) const {
    // Map keys are sorted, so the iterator steps through consecutive taken frames together with f
    // and stops at the first gap.
    for (auto it = schedule_.lower_bound(f); it != schedule_.end() && it->first == f; ++it) {
      if (f == kMaxFrame) return std::nullopt;
      ++f;
    }
    return f;
  }

  CaptionSchedule& schedule_;
};

struct Screen {
  std::vector<BytePair> pairs;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

void add_cue_screens(const CaptionCue& cue, std::uint64_t fps, std::vector<Screen>& screens) {
  auto folded = fold_caption_text(cue.text);
  if (!folded) return;
  auto lines = break_caption_lines(*folded);
  // Screens share the cue's time in proportion to their characters: lines of 20, 30 and 10 in a
  // cue from 0 to 6 s give the first screen 0 to 5 s and the second 5 to 6 s.
  std::size_t total = 0;
  for (const auto& line : lines) total += line.size();
  // Kept at least 1 so the division below never has a zero divisor.
  total = std::max<std::size_t>(total, 1);
  const double span = cue.end - cue.start;
  std::size_t before = 0;
  for (std::size_t i = 0; i < lines.size(); i += 2) {
    std::size_t count = std::min<std::size_t>(2, lines.size() - i);
    std::span<const std::u32string> screen_lines(lines.data() + i, count);
    std::size_t own = 0;
    for (const auto& line : screen_lines) own += line.size();
    Screen screen;
    screen.pairs = screen_pairs(screen_lines);
    screen.start = to_frame(cue.start + static_cast<double>(before) * span / static_cast<double>(total), fps);
    screen.end = to_frame(cue.start + static_cast<double>(before + own) * span / static_cast<double>(total), fps);
    screens.push_back(std::move(screen));
    before += own;
  }
}

}  // namespace

BuiltSchedule build_caption_schedule(std::uint32_t fps, std::span<const CaptionCue> cues) {
  BuiltSchedule built;
  built.fps = fps <= 1 ? 1 : fps;
  // A fifth of a second in frames: 6 at 30 fps and 0 below 5 fps.
  const std::uint64_t erase_gap = built.fps / 5;

  std::vector<const CaptionCue*> usable;
  for (const auto& cue : cues)
    if (std::isfinite(cue.start) && std::isfinite(cue.end) && cue.start < cue.end) usable.push_back(&cue);
  // Total order of doubles: -0 sorts before +0.
  std::stable_sort(usable.begin(), usable.end(), [](const CaptionCue* a, const CaptionCue* b) {
    if (a->start != b->start) return a->start < b->start;
    return std::signbit(a->start) && !std::signbit(b->start);
  });

  std::vector<Screen> screens;
  for (const auto* cue : usable) add_cue_screens(*cue, built.fps, screens);

  Placer placer(built.schedule);
  std::uint64_t cursor = 0;
  std::optional<std::uint64_t> erase_after;  // end frame of the screen on view
  for (const auto& screen : screens) {
    // The screen on view is erased only when the next one starts more than erase_gap frames after
    // its end; otherwise it stays until the next End Of Caption.
    if (erase_after && saturating_add(*erase_after, erase_gap) < screen.start) {
      placer.doubled(cc::kEraseDisplayed, std::max(*erase_after, cursor));
    }
    erase_after.reset();
    // Loading starts early by the pair count plus two so End Of Caption can land on screen.start:
    // 20 pairs and start 100 give load_from 78, but never before the cursor.
    std::uint64_t lead_in = screen.pairs.size() + 2;
    std::uint64_t load_from = std::max(screen.start > lead_in ? screen.start - lead_in : 0, cursor);
    auto last = placer.run(screen.pairs, load_from);
    // End Of Caption goes after the last loaded pair and not before the screen's start; if it
    // cannot be placed, the cursor stays where it was.
    std::uint64_t eoc_from = std::max(last ? saturating_add(*last, 1) : load_from, screen.start);
    if (auto eoc = placer.doubled(cc::kEndOfCaption, eoc_from)) cursor = saturating_add(*eoc, 1);
    erase_after = screen.end;
  }
  // The last screen is erased after its end frame.
  if (erase_after) placer.doubled(cc::kEraseDisplayed, std::max(*erase_after, cursor));
  return built;
}

}  // namespace quorvel::live_captions
