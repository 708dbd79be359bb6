// One video PES cut into packets with arbitrary adaptation fields and payload sizes,
// between other streams' packets, then rewritten with its caption SEI: the output must
// stay whole packets, keep the other packets in order, keep the video counters
// continuous, and carry the same PES with at most the SEI added.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "byte_source.h"
#include "live_captions/injector.h"
#include "live_captions/ts.h"

using namespace quorvel::live_captions;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint16_t kPmtPid = 0x1000, kVideoPid = 0x100, kOtherPid = 0x101;

void check(bool ok) {
  if (!ok) std::abort();
}

// Builds a 0xFF-filled 188-byte packet with the payload flush against the end; the caller must
// keep adaptation.size() + payload.size() within 183 unless it sends exactly 184 payload bytes
// with no adaptation and zero stuffing.
Bytes packet(std::uint16_t pid, bool start, std::uint8_t counter, std::span<const std::uint8_t> payload,
             std::span<const std::uint8_t> adaptation, std::size_t stuffing) {
  Bytes p(188, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<std::uint8_t>((start ? 0x40 : 0) | (pid >> 8));
  p[2] = static_cast<std::uint8_t>(pid);
  if (adaptation.empty() && stuffing == 0 && payload.size() == 184) {
    p[3] = static_cast<std::uint8_t>(0x10 | (counter & 15));
    std::copy(payload.begin(), payload.end(), p.begin() + 4);
    return p;
  }
  // Otherwise the adaptation field fills everything between header and payload: with 100 payload
  // bytes and no adaptation, p[4] is 83, p[5] is a zero flags byte, and the payload starts at
  // p[88].
  p[3] = static_cast<std::uint8_t>((payload.empty() ? 0x20 : 0x30) | (counter & 15));
  p[4] = static_cast<std::uint8_t>(183 - payload.size());
  std::copy(adaptation.begin(), adaptation.end(), p.begin() + 5);
  if (adaptation.empty() && payload.size() < 183) p[5] = 0;
  std::copy(payload.begin(), payload.end(), p.end() - static_cast<std::ptrdiff_t>(payload.size()));
  return p;
}

Bytes psi_packet(std::uint16_t pid, Bytes section) {
  section.insert(section.begin(), 0);  // pointer field
  return packet(pid, true, 0, section, {}, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorvel::fuzz::ByteSource in(data, size);
  CaptionSchedule schedule;
  // Keys come from below_or(3), so at most four entries, 0 to 3, survive; later assignments
  // overwrite earlier ones.
  for (int i = in.byte() % 40; i > 0; --i) schedule[in.below_or(3)] = {in.byte(), in.byte()};

  // The PES: usually a well-formed header with a PTS, then fuzz bytes.
  Bytes pes;
  if (in.flag()) {
    // A video PES start code, fuzzed length, a PTS-only flag, a 5-byte header length and PTS bytes
    // with their marker bits set.
    Bytes header{0x00, 0x00, 0x01, 0xE0, in.byte(), in.byte(), 0x80, 0x80, 0x05, 0x21, in.byte(), 0x01, in.byte(), 0x01};
    pes = header;
    // Optionally an H.264 start code and a NAL header with nal_ref_idc 3 and a fuzzed type.
    if (in.flag()) pes.insert(pes.end(), {0, 0, 0, 1, static_cast<std::uint8_t>(0x60 | (in.byte() & 0x1F))});
  }
  // Fewer than asked when the input runs out, so with the first flag false the PES may be empty.
  auto body = in.bytes(in.below_or(2000));
  pes.insert(pes.end(), body.begin(), body.end());

  Bytes stream = psi_packet(0, {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xF0, 0x00, 0, 0, 0, 0});
  Bytes pmt = psi_packet(kPmtPid, {0x02, 0xB0, 0x12, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xE1, 0x00, 0xF0, 0x00, 0x1B,
                                   0xE1, 0x00, 0xF0, 0x00, 0, 0, 0, 0});
  stream.insert(stream.end(), pmt.begin(), pmt.end());

  std::uint8_t counter = in.byte() & 15;
  const std::uint8_t first_counter = counter;
  std::size_t others = 0, at = 0;
  bool first = true;
  // first makes an empty PES still yield one start packet, carrying only an adaptation field.
  while (first || at < pes.size()) {
    Bytes adaptation;
    std::size_t kind = in.byte() % 4;
    if (kind == 1) adaptation = {0x50, in.byte(), in.byte(), in.byte(), in.byte(), in.byte(), in.byte()};
    if (kind == 2) {
      auto raw = in.bytes(1 + in.below_or(40));
      adaptation.assign(raw.begin(), raw.end());
    }
    // Kind 3 takes up to 100 more bytes of stuffing; kind 2 may bring fewer raw bytes than asked,
    // even none, at the end of the input.
    std::size_t room = 183 - adaptation.size() - (kind == 3 ? in.below_or(100) : 0);
    if (kind == 0 && in.flag()) room = 184;
    std::size_t take = std::min(room, pes.size() - at);
    // counter wraps from 255 to 0, which stays in step with the & 15 in packet.
    Bytes p = packet(kVideoPid, first, counter++, std::span(pes).subspan(at, take), adaptation, room == 184 ? 0 : 1);
    stream.insert(stream.end(), p.begin(), p.end());
    at += take;
    first = false;
    if (in.flag()) {
      Bytes other = packet(kOtherPid, true, static_cast<std::uint8_t>(others++), in.bytes(184), {}, 0);
      stream.insert(stream.end(), other.begin(), other.end());
    }
  }

  CaptionInjector injector(schedule, 30);
  Bytes out;
  // Read sizes of 1 to 3001 bytes split packets across feed calls.
  const std::size_t read_size = 1 + in.below_or(3000);
  for (std::size_t i = 0; i < stream.size(); i += read_size)
    injector.feed(std::span(stream).subspan(i, std::min(read_size, stream.size() - i)), out);
  injector.finish(out);

  check(out.size() % 188 == 0);
  Bytes video;
  std::size_t seen_others = 0;
  std::uint8_t expect_counter = first_counter;
  for (std::size_t i = 0; i < out.size(); i += 188) {
    auto p = std::span(out).subspan(i, 188);
    auto header = ts::parse_header(p);
    check(header.has_value());
    if (header->pid == kOtherPid) ++seen_others;
    if (header->pid != kVideoPid) continue;
    // Counters must run on from first_counter without a gap, so any packet the injector adds
    // shifts the numbers of those after it.
    check(header->continuity == expect_counter);
    expect_counter = (expect_counter + 1) & 15;
    auto payload = ts::payload(p, *header);
    video.insert(video.end(), payload.begin(), payload.end());
  }
  check(seen_others == others);
  // The same PES, or the PES with a caption SEI of 1 to 30 pairs in it (22 to 108 bytes
  // before escaping, at most half as much again after).
  if (video.size() == pes.size()) {
    check(std::equal(video.begin(), video.end(), pes.begin()));
  } else {
    check(video.size() >= pes.size() + 22 && video.size() <= pes.size() + 109 + 60);
    // Any growth means an SEI went in, which must coincide with the injector reporting Running.
    check(injector.mode() == CaptionInjector::Mode::Running);
  }
  return 0;
}
