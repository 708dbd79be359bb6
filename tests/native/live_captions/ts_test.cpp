#include "live_captions/ts.h"

#include <gtest/gtest.h>

#include "ts_fixture.h"

namespace quorvel::live_captions {
namespace {

using fixture::Bytes;

TEST(TsHeader, FieldsAndPayloadPosition) {
  Bytes payload(184, 0xAB);
  auto p = fixture::packet(0x1FFE, true, 9, payload);
  auto h = ts::parse_header(p);
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->unit_start);
  EXPECT_EQ(h->pid, 0x1FFE);
  EXPECT_EQ(h->adaptation_control, 1);
  EXPECT_EQ(h->continuity, 9);
  EXPECT_EQ(ts::payload(p, *h).size(), 184u);

  p = fixture::packet(0x20, false, 0, Bytes(100, 1));
  h = ts::parse_header(p);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->adaptation_control, 3);
  EXPECT_EQ(ts::payload(p, *h).size(), 100u);

  p[4] = 183;  // adaptation field fills the packet
  EXPECT_FALSE(ts::parse_header(p)->has_payload);
  p[4] = 200;  // longer than the packet
  EXPECT_FALSE(ts::parse_header(p)->has_payload);
  p[3] = (p[3] & 0xCF) | 0x20;  // adaptation only
  EXPECT_TRUE(ts::payload(p, *ts::parse_header(p)).empty());
  p[3] &= 0xCF;  // reserved value 0
  EXPECT_FALSE(ts::parse_header(p)->has_payload);

  p[0] = 0x46;
  EXPECT_FALSE(ts::parse_header(p));
  EXPECT_FALSE(ts::parse_header(std::span(p).first(187)));
}

TEST(TsPsi, PatGivesTheFirstRealProgram) {
  EXPECT_EQ(ts::find_pmt_pid(fixture::pat_payload(0x1000)), 0x1000);
  EXPECT_EQ(ts::find_pmt_pid(fixture::pat_payload(0x0ABC, true)), 0x0ABC);

  auto pat = fixture::pat_payload(0x1000);
  auto bad = pat;
  bad[1] = 0x02;  // table id
  EXPECT_FALSE(ts::find_pmt_pid(bad));
  bad = pat;
  bad[0] = static_cast<std::uint8_t>(bad.size());  // pointer beyond the payload
  EXPECT_FALSE(ts::find_pmt_pid(bad));
  bad = pat;
  bad[3] = 1;  // section_length below 2
  EXPECT_FALSE(ts::find_pmt_pid(bad));
  EXPECT_FALSE(ts::find_pmt_pid(std::span(pat).first(9)));  // fewer than 8 usable bytes
  EXPECT_FALSE(ts::find_pmt_pid({}));
  // section_length cuts the entries off: only the network entry is usable.
  auto two = fixture::pat_payload(0x0ABC, true);
  two[3] = 9 + 4;
  EXPECT_FALSE(ts::find_pmt_pid(two));
  // A pointer field skips bytes before the section.
  Bytes shifted{2, 0xAA, 0xBB};
  shifted.insert(shifted.end(), pat.begin() + 1, pat.end());
  EXPECT_EQ(ts::find_pmt_pid(shifted), 0x1000);
}

TEST(TsPsi, PmtGivesTheH264Stream) {
  EXPECT_EQ(ts::find_h264_pid(fixture::pmt_payload(0x100, true)), 0x100);
  EXPECT_EQ(ts::find_h264_pid(fixture::pmt_payload(0x1FF, false)), 0x1FF);
  EXPECT_FALSE(ts::find_h264_pid(fixture::pmt_payload(0x100, true, false)));
  auto pmt = fixture::pmt_payload(0x100, true);
  auto bad = pmt;
  bad[1] = 0x00;
  EXPECT_FALSE(ts::find_h264_pid(bad));
  bad = pmt;
  bad[12] = 0xFF;  // program_info_length beyond the section
  EXPECT_FALSE(ts::find_h264_pid(bad));
  bad = pmt;
  bad[17] = 0xFF;  // AAC descriptors run past the end
  EXPECT_FALSE(ts::find_h264_pid(bad));
  // Truncated after the AAC entry.
  EXPECT_FALSE(ts::find_h264_pid(std::span(pmt).first(1 + 12 + 11)));
}

TEST(TsAdaptation, RetainsFieldsButNotStuffing) {
  Bytes pcr{0x50, 1, 2, 3, 4, 5, 6};
  auto p = fixture::packet(0x100, true, 0, Bytes(100, 0), pcr);
  auto kept = ts::retained_adaptation(p, *ts::parse_header(p));
  EXPECT_EQ(Bytes(kept.view().begin(), kept.view().end()), pcr);
  EXPECT_TRUE(ts::random_access(p, *ts::parse_header(p)));

  // Stuffing only: nothing kept.
  p = fixture::packet(0x100, false, 0, Bytes(50, 0));
  EXPECT_EQ(ts::retained_adaptation(p, *ts::parse_header(p)).size, 0);
  EXPECT_FALSE(ts::random_access(p, *ts::parse_header(p)));
  // No adaptation field.
  p = fixture::packet(0x100, false, 0, Bytes(184, 0));
  EXPECT_EQ(ts::retained_adaptation(p, *ts::parse_header(p)).size, 0);

  // Flags: discontinuity only is kept as one byte; PCR + OPCR + splice + private data (3) + extension (2).
  p = fixture::packet(0x100, false, 0, Bytes(10, 0), Bytes{0x80});
  EXPECT_EQ(ts::retained_adaptation(p, *ts::parse_header(p)).size, 1);
  Bytes all{0x1F, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xFE, 3, 0xA, 0xB, 0xC, 2, 0xD, 0xE};
  p = fixture::packet(0x100, false, 0, Bytes(10, 0), all);
  kept = ts::retained_adaptation(p, *ts::parse_header(p));
  EXPECT_EQ(Bytes(kept.view().begin(), kept.view().end()), all);

  // A private-data length pointing past the field is capped at the field.
  Bytes runaway{0x02, 200};
  p = fixture::packet(0x100, false, 0, Bytes(10, 0), runaway);
  kept = ts::retained_adaptation(p, *ts::parse_header(p));
  EXPECT_EQ(kept.size, p[4]);
  // Adaptation-only packet with a length byte beyond 183.
  p[3] = 0x20;
  p[4] = 250;
  p[5] = 0x02;
  p[6] = 0xFF;
  EXPECT_EQ(ts::retained_adaptation(p, *ts::parse_header(p)).size, 183);
}

TEST(TsPes, PresentationTimestamp) {
  for (std::uint64_t pts : {std::uint64_t{0}, std::uint64_t{90000}, (std::uint64_t{1} << 33) - 1, std::uint64_t{0x123456789}}) {
    EXPECT_EQ(ts::pes_pts(fixture::video_pes(pts)), pts);
  }
  auto pes = fixture::video_pes(1000);
  pes[7] = 0x00;
  EXPECT_FALSE(ts::pes_pts(pes));
  pes = fixture::video_pes(1000);
  EXPECT_FALSE(ts::pes_pts(std::span(pes).first(13)));
  pes[2] = 0x02;
  EXPECT_FALSE(ts::pes_pts(pes));
}

}  // namespace
}  // namespace quorvel::live_captions
