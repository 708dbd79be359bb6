/*
 * Checks CaptionInjector against synthetic transport streams built from the fixture: a PAT and
 * PMT, then video PES split into 188-byte packets, sometimes mixed with audio packets or junk
 * bytes. Each stream is pushed through feed() in chosen chunk sizes and closed with finish(), and
 * the output is demuxed to compare the caption pairs per picture, the PID order, continuity
 * counters and each PES with its SEI stripped. Further tests call build_caption_sei() and
 * escape_emulation() directly, and check PSI updates, PES length rewriting, bytes off the packet
 * grid and the bound on held-back data.
 */
#include "live_captions/injector.h"

#include <gtest/gtest.h>

#include <random>

#include "live_captions/ts.h"
#include "ts_fixture.h"

namespace quorvel::live_captions {
namespace {

using fixture::Bytes;
using fixture::kAudioPid;
using fixture::kPmtPid;
using fixture::kVideoPid;

// Feeds the stream in slices of at most `chunk` bytes and then calls finish(), which is needed to
// get out the last picture held back.
Bytes run(CaptionInjector& injector, std::span<const std::uint8_t> stream, std::size_t chunk = 65536) {
  Bytes out;
  for (std::size_t at = 0; at < stream.size(); at += chunk)
    injector.feed(stream.subspan(at, std::min(chunk, stream.size() - at)), out);
  injector.finish(out);
  return out;
}

// A PAT pointing at kPmtPid and a PMT naming kVideoPid, so the injector learns which PID to
// caption.
Bytes psi() {
  return fixture::join({fixture::packet(0, true, 0, fixture::pat_payload(kPmtPid)),
                        fixture::packet(kPmtPid, true, 0, fixture::pmt_payload(kVideoPid))});
}

// A full 184-byte payload, so the packet needs no adaptation field.
Bytes audio(std::uint8_t counter) { return fixture::packet(kAudioPid, true, counter, Bytes(184, 0xAA)); }

// A stream of PSI and `count` pictures 1/30 s apart, each PES in several packets.
Bytes pictures(int count, std::uint64_t first_pts = 900000, std::uint8_t* counter_out = nullptr) {
  // One counter runs over all pictures so the continuity counters continue from picture to
  // picture.
  std::uint8_t counter = 0;
  std::vector<Bytes> parts{psi()};
  // 3000 ticks of the 90 kHz PTS clock is 1/30 s.
  for (int i = 0; i < count; ++i) parts.push_back(fixture::join(fixture::packetize(kVideoPid, fixture::video_pes(first_pts + 3000 * i), counter)));
  if (counter_out) *counter_out = counter;
  return fixture::join(parts);
}

// The PES without its caption SEI, to compare with what went in. The SEI ends where the
// start code it was put before begins.
Bytes without_sei(const Bytes& pes) {
  Bytes out = pes;
  // The scan starts at 9, past the fixed part of the PES header, and looks for a four-byte start
  // code followed by NAL type 6.
  for (std::size_t i = 9; i + 5 <= out.size(); ++i) {
    if (!(out[i] == 0 && out[i + 1] == 0 && out[i + 2] == 0 && out[i + 3] == 1 && out[i + 4] == 0x06)) continue;
    std::size_t next = i + 5;
    while (next + 2 < out.size() && !(out[next] == 0 && out[next + 1] == 0 && out[next + 2] == 1)) ++next;
    // If the byte before it is zero, it belongs to a four-byte start code, so the SEI ends one
    // byte earlier; for 0,0,0,1 the scan stops on the second zero and `end` moves back to the
    // first.
    std::size_t end = out[next - 1] == 0 ? next - 1 : next;
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(i), out.begin() + static_cast<std::ptrdiff_t>(end));
    // The length field grew with the SEI; put it back.
    std::size_t length = (static_cast<std::size_t>(pes[4]) << 8) | pes[5];
    if (length != 0) {
      // The removed span is the SEI, e.g. 22 bytes for one pair, taking 1022 back to 1000.
      length -= end - i;
      out[4] = static_cast<std::uint8_t>(length >> 8);
      out[5] = static_cast<std::uint8_t>(length);
    }
    break;
  }
  return out;
}

TEST(CaptionInjector, OffPassesEveryReadThroughUnchanged) {
  CaptionInjector off;
  EXPECT_EQ(off.mode(), CaptionInjector::Mode::Off);
  auto stream = pictures(5);
  // Three stray bytes at offset 100 break packet alignment; Off must still echo everything byte
  // for byte, including the first 1000 bytes before finish().
  stream.insert(stream.begin() + 100, {1, 2, 3});
  Bytes out;
  off.feed(std::span(stream).first(1000), out);
  EXPECT_EQ(out, Bytes(stream.begin(), stream.begin() + 1000));
  off.feed(std::span(stream).subspan(1000), out);
  off.finish(out);
  EXPECT_EQ(out, stream);
}

TEST(CaptionInjector, WithoutPsiEverythingGoesOutUnchanged) {
  // No PAT or PMT is ever seen, so the video PID stays unknown and the mode stays Waiting.
  CaptionInjector on(CaptionSchedule{{0, {'H', 'i'}}}, 30);
  std::uint8_t counter = 0;
  auto stream = fixture::join(fixture::packetize(kVideoPid, fixture::video_pes(0), counter));
  auto more = fixture::join(fixture::packetize(kVideoPid, fixture::video_pes(3000), counter));
  stream.insert(stream.end(), more.begin(), more.end());
  EXPECT_EQ(run(on, stream), stream);
  EXPECT_EQ(on.mode(), CaptionInjector::Mode::Waiting);
}

TEST(CaptionInjector, EveryPictureGetsItsPairsAndTheRestStaysIntact) {
  // Keys are frame indexes; frames 3 and 4 have no entry and so each gets a single null pair.
  CaptionSchedule schedule{{0, {0x14, 0x20}}, {1, {0x14, 0x20}}, {2, {'H', 'i'}}};
  CaptionInjector injector(schedule, 30);
  auto stream = pictures(5);
  // 1000 is not a multiple of 188, so packets are split across reads.
  auto out = run(injector, stream, 1000);
  EXPECT_EQ(injector.mode(), CaptionInjector::Mode::Running);
  EXPECT_EQ(injector.video_pid(), kVideoPid);
  EXPECT_EQ(injector.pmt_pid(), kPmtPid);
  EXPECT_EQ(injector.pairs_left(), 0u);

  auto got = fixture::demux(out);
  auto want = fixture::demux(stream);
  EXPECT_TRUE(got.all_packets);
  EXPECT_TRUE(got.continuity_ok);
  ASSERT_EQ(got.video_pes.size(), 5u);
  std::vector<std::vector<BytePair>> pairs{{{0x14, 0x20}}, {{0x14, 0x20}}, {{'H', 'i'}}, {cc::kNull}, {cc::kNull}};
  EXPECT_EQ(got.pairs, pairs);
  // Removing the SEI must give back each original PES exactly.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(without_sei(got.video_pes[i]), want.video_pes[i]) << i;
  // The SEI sits right before the IDR slice's four-byte start code, after the PPS.
  const auto& pes = got.video_pes[0];
  // The 14 bytes are the PES header with its PTS, the same base the insertion-point test uses;
  // adding the units before the slice, 6 + 10 + 8, puts the SEI at byte 38.
  std::size_t slice = 9 + 5 + 6 + 10 + 8;
  EXPECT_EQ(Bytes(pes.begin() + slice, pes.begin() + slice + 5), (Bytes{0, 0, 0, 1, 0x06}));
}

TEST(CaptionInjector, OutputDoesNotDependOnHowTheStreamIsRead) {
  CaptionSchedule schedule;
  // Forty frames, each with one pair whose first byte cycles through 'A' to 'Z'.
  for (std::uint64_t f = 0; f < 40; ++f) schedule[f] = {static_cast<std::uint8_t>('A' + f % 26), 'x'};
  auto stream = pictures(40);
  CaptionInjector whole(schedule, 30);
  auto expected = run(whole, stream, stream.size());
  // The fixed seed makes the random read sizes of 1 to 700 bytes repeatable.
  std::mt19937 rng(7);
  for (int round = 0; round < 5; ++round) {
    CaptionInjector injector(schedule, 30);
    Bytes out;
    for (std::size_t at = 0; at < stream.size();) {
      std::size_t n = std::min<std::size_t>(1 + rng() % 700, stream.size() - at);
      injector.feed(std::span(stream).subspan(at, n), out);
      at += n;
    }
    injector.finish(out);
    // Every way of splitting the reads must give the same bytes as a single read.
    EXPECT_EQ(out, expected);
  }
}

TEST(CaptionInjector, OtherPacketsKeepTheirPlaceAroundThePicture) {
  std::uint8_t counter = 0;
  auto video = fixture::packetize(kVideoPid, fixture::video_pes(0), counter);
  ASSERT_EQ(video.size(), 2u);
  auto next = fixture::packetize(kVideoPid, fixture::video_pes(3000), counter);
  // Audio packets sit between and after the picture's packets; they must stay in those slots while
  // the picture is rewritten.
  auto stream = fixture::join({psi(), video[0], audio(0), video[1], audio(1), next[0], next[1]});
  CaptionInjector injector(CaptionSchedule{}, 30);
  auto out = run(injector, stream);
  auto got = fixture::demux(out);
  EXPECT_EQ(got.pids, (std::vector<std::uint16_t>{0, kPmtPid, kVideoPid, kAudioPid, kVideoPid, kAudioPid, kVideoPid,
                                                  kVideoPid}));
  // An empty schedule still gives each picture a SEI carrying one null pair.
  EXPECT_EQ(got.pairs, (std::vector<std::vector<BytePair>>{{cc::kNull}, {cc::kNull}}));
}

TEST(CaptionInjector, PcrStaysFirstAndExtraPacketsFollowTheLastPlaceholder) {
  // Two packets: the first with a PCR (176 bytes of room), the second full (184). A PES
  // of 350 bytes plus a 22-byte SEI needs a third packet, written at the second slot.
  Bytes es{0, 0, 0, 1, 0x65};
  while (es.size() < 350 - 14) es.push_back(0x42);
  auto pes = fixture::video_pes(0, es);
  ASSERT_EQ(pes.size(), 350u);
  std::uint8_t counter = 5;
  // Counter starts at 5, so after the three packets of the rewritten picture the next video packet
  // must carry 8.
  auto video = fixture::packetize(kVideoPid, pes, counter, true);
  ASSERT_EQ(video.size(), 2u);
  auto next = fixture::packetize(kVideoPid, fixture::video_pes(3000, es), counter);
  auto stream = fixture::join({psi(), video[0], audio(0), video[1], audio(1), next[0], next[1]});
  CaptionInjector injector(CaptionSchedule{}, 30);
  auto out = run(injector, stream);
  auto got = fixture::demux(out);
  // The extra video packet follows the second placeholder directly, ahead of audio(1).
  EXPECT_EQ(got.pids, (std::vector<std::uint16_t>{0, kPmtPid, kVideoPid, kAudioPid, kVideoPid, kVideoPid, kAudioPid,
                                                  kVideoPid, kVideoPid, kVideoPid}));
  EXPECT_TRUE(got.continuity_ok);
  // Output packet 2 is the first video packet, after PAT and PMT.
  const std::uint8_t* first = out.data() + 2 * 188;
  EXPECT_EQ(first[3], 0x35);  // adaptation + payload, counter 5
  // Bytes 5 to 11 are the adaptation flags and the six-byte PCR, copied unchanged.
  EXPECT_EQ(Bytes(first + 5, first + 12), Bytes(video[0].begin() + 5, video[0].begin() + 12));
  EXPECT_EQ(first[4], 7);  // flags + PCR, no stuffing: payload starts right after
  EXPECT_EQ(without_sei(got.video_pes[0]), pes);
  // Later counters continue from the rewritten packets, not from the originals.
  EXPECT_EQ(out[7 * 188 + 3] & 0x0F, (5 + 3) & 0x0F);
}

TEST(CaptionInjector, FrameFromPresentationTime) {
  CaptionSchedule schedule{{0, {'a', 'a'}}, {1, {'b', 'b'}}, {2, {'c', 'c'}}};
  const std::uint64_t first = 5000;
  std::uint8_t counter = 0;
  std::vector<Bytes> parts{psi()};
  // first, first+1499 (frame 0 again), first+1500 (frame 1), first+3000 (frame 1 again),
  // a B-frame before the first PTS (frame 0), then first+6000 (frame 2).
  for (std::uint64_t pts : {first, first + 1499, first + 1500, first + 3000, first - 3000, first + 6000})
    parts.push_back(fixture::join(fixture::packetize(kVideoPid, fixture::video_pes(pts), counter)));
  CaptionInjector injector(schedule, 30);
  auto got = fixture::demux(run(injector, fixture::join(parts)));
  std::vector<std::vector<BytePair>> want{{{'a', 'a'}}, {cc::kNull}, {{'b', 'b'}}, {cc::kNull}, {cc::kNull}, {{'c', 'c'}}};
  EXPECT_EQ(got.pairs, want);
}

TEST(CaptionInjector, PtsWrapsAround) {
  CaptionSchedule schedule{{0, {'a', 'a'}}, {1, {'b', 'b'}}};
  // The first PTS is 1000 ticks below the 33-bit wrap; 2000 after the wrap is 1000 + 2000 = 3000
  // ticks later, which is frame 1.
  const std::uint64_t first = (std::uint64_t{1} << 33) - 1000;
  std::uint8_t counter = 0;
  auto stream = fixture::join({psi(), fixture::join(fixture::packetize(kVideoPid, fixture::video_pes(first), counter)),
                               fixture::join(fixture::packetize(kVideoPid, fixture::video_pes(2000), counter))});
  CaptionInjector injector(schedule, 30);
  auto got = fixture::demux(run(injector, stream));
  EXPECT_EQ(got.pairs, (std::vector<std::vector<BytePair>>{{{'a', 'a'}}, {{'b', 'b'}}}));
}

TEST(CaptionInjector, AtMostThirtyPairsPerPicture) {
  CaptionSchedule schedule;
  // Frames 1 to 40 each carry one pair, with first bytes 0x21 to 0x48.
  for (std::uint64_t f = 1; f <= 40; ++f) schedule[f] = {static_cast<std::uint8_t>(0x20 + f), 0x20};
  std::uint8_t counter = 0;
  std::vector<Bytes> parts{psi()};
  // The picture at frame 0 has no entry; the one at frame 40 has the backlog of frames 1 to 40 but
  // takes only 30, and frame 41 gets the remaining 10.
  for (std::uint64_t pts : {0, 40 * 3000, 41 * 3000})
    parts.push_back(fixture::join(fixture::packetize(kVideoPid, fixture::video_pes(pts), counter)));
  CaptionInjector injector(schedule, 30);
  auto got = fixture::demux(run(injector, fixture::join(parts)));
  ASSERT_EQ(got.pairs.size(), 3u);
  EXPECT_EQ(got.pairs[0], std::vector<BytePair>{cc::kNull});
  ASSERT_EQ(got.pairs[1].size(), 30u);
  EXPECT_EQ(got.pairs[1].front().first, 0x21);
  ASSERT_EQ(got.pairs[2].size(), 10u);
  EXPECT_EQ(got.pairs[2].front().first, 0x20 + 31);
  EXPECT_EQ(got.pairs[2].back().first, 0x20 + 40);
}

TEST(CaptionInjector, SeiLayout) {
  // Bytes: start code, NAL type 6, payload type 4, size 14, country 0xB5, provider 0x0031, "GA94",
  // type 3, 0xC0 | count 1, 0xFF, then 0xFC with the pair, a 0xFF marker and the 0x80 trailing
  // byte. 0x14 has an even number of set bits, so odd parity turns it into 0x94, while 0x20 stays.
  EXPECT_EQ(build_caption_sei(std::vector<BytePair>{{0x14, 0x20}}),
            (Bytes{0, 0, 0, 1, 0x06, 0x04, 0x0E, 0xB5, 0x00, 0x31, 'G', 'A', '9', '4', 0x03, 0xC1, 0xFF, 0xFC, 0x94,
                   0x20, 0xFF, 0x80}));
  std::vector<BytePair> thirty(30, BytePair{0x41, 0x00});
  auto sei = build_caption_sei(thirty);
  // 101 = 10 fixed bytes (0xB5, two provider bytes, four of "GA94", type, flags, 0xFF) + 30 × 3
  // for the pairs + 1 marker; with one pair the same sum gives 14.
  EXPECT_EQ(sei[6], 101);   // payloadSize
  EXPECT_EQ(sei[15], 0xDE); // 0xC0 | 30
  EXPECT_EQ(sei[17], 0xFC);
  // 0x41 has two set bits, so parity makes it 0xC1; 0x00 becomes 0x80.
  EXPECT_EQ(sei[18], 0xC1);
  EXPECT_EQ(sei[19], 0x80);
  // 5 bytes of start code and NAL header, 2 for payload type and size, 101 of payload and the
  // trailing 0x80, so 109; with one pair it is 22.
  EXPECT_EQ(sei.size(), 5u + 2 + 101 + 1);
  // 40 pairs are capped to 30, so the size is the same.
  EXPECT_EQ(build_caption_sei(std::vector<BytePair>(40, cc::kNull)).size(), sei.size());
}

TEST(CaptionInjector, EmulationPrevention) {
  // After two zero bytes, a byte of 0 to 3 gets a 0x03 put before it; a 4 or any other byte is
  // left alone.
  const std::pair<Bytes, Bytes> cases[] = {
      {{0, 0, 1}, {0, 0, 3, 1}},
      {{0, 0, 0, 0}, {0, 0, 3, 0, 0}},
      {{0, 0, 3, 0, 0, 2}, {0, 0, 3, 3, 0, 0, 3, 2}},
      {{0, 0, 4, 0, 1}, {0, 0, 4, 0, 1}},
      {{0xB5, 0x00, 0x31}, {0xB5, 0x00, 0x31}},
  };
  for (const auto& [in, want] : cases) {
    Bytes out;
    escape_emulation(in, out);
    EXPECT_EQ(out, want);
  }
}

TEST(CaptionInjector, InsertionPoint) {
  struct Case {
    Bytes es;
    std::size_t at;  // offset of the SEI in the elementary stream
  };
  // Expected offsets: a leading slice gets the SEI at 0; after a six-byte access unit delimiter,
  // or after the parameter set in the last case, it goes at 6, where the slice's start code began.
  const Case cases[] = {
      {{0, 0, 0, 1, 0x65, 1, 2, 3}, 0},
      {{0, 0, 1, 0x65, 1, 2, 3}, 0},
      {{0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x41, 7, 7}, 6},
      {{0, 0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x01, 7, 7}, 6},
      {{0x09, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x25, 7}, 6},
  };
  for (const auto& c : cases) {
    std::uint8_t counter = 0;
    auto stream = fixture::join({psi(), fixture::join(fixture::packetize(kVideoPid, fixture::video_pes(0, c.es), counter))});
    CaptionInjector injector(CaptionSchedule{}, 30);
    auto got = fixture::demux(run(injector, stream));
    ASSERT_EQ(got.video_pes.size(), 1u);
    const auto& pes = got.video_pes[0];
    ASSERT_GE(pes.size(), 14 + c.at + 5);
    // The SEI always starts with a four-byte start code, even where the unit it precedes used a
    // three-byte one.
    EXPECT_EQ(Bytes(pes.begin() + 14 + c.at, pes.begin() + 14 + c.at + 5), (Bytes{0, 0, 0, 1, 6}));
    EXPECT_EQ(without_sei(pes), fixture::video_pes(0, c.es));
  }
  // No coded slice, no timestamp, too short: passed on without SEI and without a frame.
  const Bytes no_slice{0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67, 1, 2};
  auto pes_without_pts = fixture::video_pes(0);
  // Byte 7 holds the PTS/DTS flags; clearing it leaves the PES without a timestamp.
  pes_without_pts[7] = 0;
  // The third case is a bare PES header with no header data, too short to hold a picture.
  for (const auto& pes : {fixture::video_pes(0, no_slice), pes_without_pts, Bytes{0, 0, 1, 0xE0, 0, 0, 0x80}}) {
    std::uint8_t counter = 0;
    auto stream = fixture::join({psi(), fixture::join(fixture::packetize(kVideoPid, pes, counter))});
    CaptionInjector injector(CaptionSchedule{{0, {'a', 'b'}}}, 30);
    auto out = run(injector, stream);
    // Even with the PSI known, the mode stays Waiting while no picture can be captioned.
    EXPECT_EQ(injector.mode(), CaptionInjector::Mode::Waiting);
    EXPECT_EQ(out, stream);
  }
}

TEST(CaptionInjector, PesLengthGrowsOrBecomesUnbounded) {
  // 1000 + 22 = 1022 and 65513 + 22 = 65535 still fit in 16 bits; 65520 + 22 would not, so the
  // length becomes 0 (unbounded); 0 stays 0.
  const std::pair<std::uint16_t, std::uint16_t> cases[] = {{1000, 1022}, {65513, 65535}, {65520, 0}, {0, 0}};
  for (auto [length, want] : cases) {
    std::uint8_t counter = 0;
    auto stream = fixture::join({psi(), fixture::join(fixture::packetize(kVideoPid, fixture::video_pes(0, std::nullopt, length), counter))});
    CaptionInjector injector(CaptionSchedule{}, 30);
    auto got = fixture::demux(run(injector, stream));
    ASSERT_EQ(got.video_pes.size(), 1u);
    EXPECT_EQ((got.video_pes[0][4] << 8) | got.video_pes[0][5], want) << length;
  }
}

TEST(CaptionInjector, BytesOffTheGridPassThrough) {
  std::uint8_t counter = 0;
  auto first = fixture::join(fixture::packetize(kVideoPid, fixture::video_pes(0), counter));
  auto second = fixture::join(fixture::packetize(kVideoPid, fixture::video_pes(3000), counter));
  Bytes junk{0x01, 0x02, 0x03};
  auto stream = fixture::join({psi(), first, junk, second});
  stream.insert(stream.end(), {0x47, 0x00, 0x11, 0x10, 0x22});  // the encoder stopped mid-packet
  CaptionInjector injector(CaptionSchedule{}, 30);
  Bytes out;
  // A single feed with no finish() yet.
  injector.feed(stream, out);
  // The first picture (rewritten) and the junk are out; the second waits for its end.
  auto demuxed_first = fixture::demux(std::span(out).first(out.size() - 3));
  ASSERT_EQ(demuxed_first.video_pes.size(), 1u);
  EXPECT_EQ(Bytes(out.end() - 3, out.end()), junk);
  injector.finish(out);
  // finish() writes out the held picture and then the unfinished packet unchanged.
  EXPECT_EQ(Bytes(out.end() - 5, out.end()), (Bytes{0x47, 0x00, 0x11, 0x10, 0x22}));
  // Junk before the first packet, with a 0x47 inside a junk run that is too short to be a packet.
  Bytes lead{0x00, 0x47, 0x00};
  auto shifted = fixture::join({lead, psi(), first});
  CaptionInjector again(CaptionSchedule{}, 30);
  auto out2 = run(again, shifted);
  EXPECT_EQ(Bytes(out2.begin(), out2.begin() + 3), lead);
}

TEST(CaptionInjector, PsiUpdates) {
  // PAT whose first entry is the network PID; PMT without H.264 keeps the old video PID.
  CaptionInjector injector(CaptionSchedule{}, 30);
  Bytes out;
  // The PAT's first entry is the network PID; the PMT PID must come from the entry after it.
  injector.feed(fixture::packet(0, true, 0, fixture::pat_payload(0x0ABC, true)), out);
  EXPECT_EQ(injector.pmt_pid(), 0x0ABC);
  injector.feed(fixture::packet(0x0ABC, true, 0, fixture::pmt_payload(0x0123)), out);
  EXPECT_EQ(injector.video_pid(), 0x0123);
  injector.feed(fixture::packet(0x0ABC, true, 1, fixture::pmt_payload(0x0456, true, false)), out);
  EXPECT_EQ(injector.video_pid(), 0x0123);
  auto bad = fixture::pat_payload(0x0DEF);
  // Byte 1 of the payload, after the pointer field, is the table id; 0x42 is not the PAT's, so the
  // section is ignored.
  bad[1] = 0x42;
  injector.feed(fixture::packet(0, true, 1, bad), out);
  EXPECT_EQ(injector.pmt_pid(), 0x0ABC);
  injector.feed(fixture::packet(0x0ABC, true, 2, fixture::pmt_payload(0x0456)), out);
  EXPECT_EQ(injector.video_pid(), 0x0456);
  // The five PSI packets all pass through, one packet out for each packet in.
  EXPECT_EQ(out.size(), 5u * 188);
}

TEST(CaptionInjector, HeldBackBytesAreBounded) {
  // A video PES that never ends: it is sent on once it outgrows the bound.
  CaptionInjector injector(CaptionSchedule{}, 30);
  Bytes out;
  injector.feed(psi(), out);
  std::uint8_t counter = 0;
  // Only the first packet of the PES is fed, so the picture never ends.
  injector.feed(fixture::packetize(kVideoPid, fixture::video_pes(0), counter).front(), out);
  Bytes chunk;
  // Each chunk is 1000 continuation packets, 188000 bytes.
  for (int i = 0; i < 1000; ++i) {
    auto p = fixture::packet(kVideoPid, false, counter++, Bytes(184, 0x55));
    chunk.insert(chunk.end(), p.begin(), p.end());
  }
  std::size_t fed = 0;
  while (fed < 2 * CaptionInjector::kMaxHeldBytes) {
    injector.feed(chunk, out);
    fed += chunk.size();
  }
  // If at most kMaxHeldBytes plus one chunk is held back, the output must exceed what was fed
  // minus both.
  EXPECT_GT(out.size(), fed - CaptionInjector::kMaxHeldBytes - 188 * 1000);
}

}  // namespace
}  // namespace quorvel::live_captions
