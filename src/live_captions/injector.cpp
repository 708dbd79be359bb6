/*
 * Implements CaptionInjector on top of ts.h. Fed bytes are cut into 188-byte packets, and the PAT
 * and then the PMT are read to learn the H.264 PID. Each video PES is gathered with its packets'
 * continuity counters and kept adaptation bytes, while other packets arriving meanwhile are queued
 * in held_, where placeholders mark the video packets' places. A new picture start, a byte off the
 * packet grid, the hold limit or finish() calls inject_captions, which inserts an SEI with the
 * pairs due at the PES's PTS, re-packetises the PES into those places and writes everything out in
 * arrival order.
 */
#include "live_captions/injector.h"

#include <algorithm>
#include <cstring>

#include "live_captions/ts.h"

namespace quorvel::live_captions {

namespace {

// PTS has 33 bits; forward distances of 2^32 or more are read as a jump backwards and mapped to
// frame 0.
constexpr std::uint64_t kPtsMask = (std::uint64_t{1} << 33) - 1;
constexpr std::uint64_t kPtsWrapLimit = std::uint64_t{1} << 32;

void append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Room for `extra` more bytes, growing geometrically: callers feed reads of any size,
// and an exact reserve per read would copy the output over and over.
void make_room(std::vector<std::uint8_t>& out, std::size_t extra) {
  std::size_t needed = out.size() + extra;
  if (needed > out.capacity()) out.reserve(std::max(needed, 2 * out.capacity()));
}

// Where the SEI goes: before the picture's first coded slice (NAL types 1 to 5), so after
// any delimiter, SPS and PPS; on the leading zero of a four-byte start code.
std::optional<std::size_t> caption_insertion_point(std::span<const std::uint8_t> pes) {
  // pes[8] is the PES header data length, so the elementary stream starts at 9 plus it; the caller
  // has already checked for at least 9 bytes.
  std::size_t es = 9 + static_cast<std::size_t>(pes[8]);
  if (es + 4 > pes.size()) return std::nullopt;
  const std::uint8_t* base = pes.data();
  // The earliest 0x01 that can end a start code has two stream bytes before it.
  std::size_t at = es + 2;  // position of the 0x01 of a start code
  // Stopping at the last byte leaves room for the NAL header byte read after a 0x01.
  while (at + 1 < pes.size()) {
    const void* hit = std::memchr(base + at, 0x01, pes.size() - 1 - at);
    if (!hit) return std::nullopt;
    at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - base);
    if (base[at - 1] == 0 && base[at - 2] == 0) {
      std::uint8_t type = base[at + 1] & 0x1F;
      if (type >= 1 && type <= 5) {
        std::size_t start = at - 2;
        // Backs up one more byte when a zero precedes the start code, so a four-byte start code
        // stays whole behind the SEI, but never into the PES header.
        return (start > es && base[start - 1] == 0) ? start - 1 : start;
      }
    }
    ++at;
  }
  return std::nullopt;
}

// The PES as up to three pieces (before the SEI, the SEI, after it), read in order.
class PesReader {
 public:
  explicit PesReader(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b = {},
                     std::span<const std::uint8_t> c = {})
      : parts_{a, b, c} {}
  std::size_t left() const { return parts_[0].size() + parts_[1].size() + parts_[2].size(); }
  // Consumes n bytes across the parts in order; n must not exceed left().
  void copy_to(std::uint8_t* dst, std::size_t n) {
    for (auto& part : parts_) {
      std::size_t take = std::min(n, part.size());
      if (take) std::memcpy(dst, part.data(), take);
      dst += take;
      n -= take;
      part = part.subspan(take);
    }
  }

 private:
  std::span<const std::uint8_t> parts_[3];
};

}  // namespace

void escape_emulation(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
  int zeros = 0;
  for (std::uint8_t b : in) {
    // After two zeros, a byte 0x00 to 0x03 gets 0x03 in front of it and the zero count restarts:
    // 00 00 01 becomes 00 00 03 01.
    if (zeros >= 2 && b <= 0x03) {
      out.push_back(0x03);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
}

std::vector<std::uint8_t> build_caption_sei(std::span<const BytePair> pairs) {
  // Extra pairs beyond 30 are cut off and never sent.
  if (pairs.size() > kMaxPairsPerPicture) pairs = pairs.first(kMaxPairsPerPicture);
  const std::size_t n = pairs.size();
  std::uint8_t payload[2 + 1 + 11 + 3 * kMaxPairsPerPicture + 1];
  std::size_t size = 0;
  payload[size++] = 0x04;  // user_data_registered_itu_t_t35
  // Eight fixed bytes, the count byte, em_data, the marker byte and 3 bytes per pair: 11 + 3n,
  // which is 101 for 30 pairs and needs one size byte.
  std::size_t user_data = 11 + 3 * n;
  // SEI sizes are coded as one 0xFF per full 255, then the remainder.
  for (std::size_t rest = user_data; ; rest -= 255) {
    if (rest < 255) {
      payload[size++] = static_cast<std::uint8_t>(rest);
      break;
    }
    payload[size++] = 0xFF;
  }
  for (std::uint8_t b : {0xB5, 0x00, 0x31, 0x47, 0x41, 0x39, 0x34, 0x03}) payload[size++] = b;
  // The pair count sits in the low bits; n is at most 30, so it fits below the two top bits.
  payload[size++] = static_cast<std::uint8_t>(0xC0 | n);
  payload[size++] = 0xFF;  // em_data
  for (const auto& pair : pairs) {
    payload[size++] = 0xFC;  // cc_valid, field 1
    payload[size++] = odd_parity(pair.first);
    payload[size++] = odd_parity(pair.second);
  }
  payload[size++] = 0xFF;  // marker bits
  payload[size++] = 0x80;  // rbsp stop bit

  // The four-byte start code and the NAL header byte 0x06 (SEI) stay unescaped; only the payload
  // goes through escape_emulation.
  std::vector<std::uint8_t> nal{0x00, 0x00, 0x00, 0x01, 0x06};
  nal.reserve(5 + size + size / 2);
  escape_emulation({payload, size}, nal);
  return nal;
}

// Starts Waiting: the clock starts at the first picture that gets captions, and an fps of 0 counts
// as 1.
CaptionInjector::CaptionInjector(CaptionSchedule schedule, std::uint64_t fps)
    : mode_(Mode::Waiting), fps_(std::max<std::uint64_t>(fps, 1)), schedule_(std::move(schedule)) {}

void CaptionInjector::feed(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
  if (mode_ == Mode::Off) {
    append(out, bytes);
    return;
  }
  make_room(out, pending_.size() + bytes.size() + 256);
  // When nothing is left over, the read is cut directly without copying; only the uncut tail,
  // shorter than one packet, goes to pending_.
  if (pending_.empty()) {
    std::size_t used = cut_packets(bytes, out);
    pending_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(used), bytes.end());
  } else {
    append(pending_, bytes);
    std::size_t used = cut_packets(pending_, out);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
  }
}

void CaptionInjector::finish(std::vector<std::uint8_t>& out) {
  if (mode_ == Mode::Off) return;
  inject_captions(out);
  append(out, pending_);
  pending_.clear();
}

std::size_t CaptionInjector::cut_packets(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
  std::size_t at = 0;
  while (data.size() - at >= ts::kPacketSize) {
    // Bytes off the grid pass through up to the next sync byte; the held picture is written first
    // so the output keeps its order.
    if (data[at] != ts::kSyncByte) {
      const void* hit = std::memchr(data.data() + at + 1, ts::kSyncByte, data.size() - at - 1);
      std::size_t to = hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data.data()) : data.size();
      inject_captions(out);
      append(out, data.subspan(at, to - at));
      at = to;
      continue;
    }
    on_packet(data.subspan(at, ts::kPacketSize), out);
    at += ts::kPacketSize;
  }
  return at;
}

void CaptionInjector::on_packet(std::span<const std::uint8_t> packet, std::vector<std::uint8_t>& out) {
  // cut_packets passes exactly 188 bytes starting with the sync byte, which parse_header accepts.
  const auto header = *ts::parse_header(packet);
  const std::uint16_t pid = header.pid;
  if (pid == ts::kPatPid && header.unit_start && header.has_payload) {
    if (auto pmt = ts::find_pmt_pid(ts::payload(packet, header))) pmt_pid_ = pmt;
  } else if (pmt_pid_ && pid == *pmt_pid_ && header.unit_start && header.has_payload) {
    if (auto video = ts::find_h264_pid(ts::payload(packet, header))) video_pid_ = video;
  } else if (video_pid_ && pid == *video_pid_ && header.unit_start) {
    inject_captions(out);
    collecting_pid_ = pid;
    collect(packet, header);
    return;
  } else if (!video_packets_.empty() && pid == collecting_pid_) {
    if (held_bytes() + ts::kPacketSize > kMaxHeldBytes) {
      inject_captions(out);  // too big to be a picture: send on what is held so far
    } else {
      collect(packet, header);
      return;
    }
  }
  hold_or_write(packet, out);
}

void CaptionInjector::collect(std::span<const std::uint8_t> packet, const ts::PacketHeader& header) {
  auto kept = ts::retained_adaptation(packet, header);
  video_packets_.push_back({static_cast<std::uint32_t>(adaptation_.size()), kept.size, header.continuity});
  append(adaptation_, kept.view());
  append(pes_, ts::payload(packet, header));
  held_.push_back(kPlaceholder);
}

void CaptionInjector::hold_or_write(std::span<const std::uint8_t> packet, std::vector<std::uint8_t>& out) {
  // held_ is not empty only while a picture is being collected; other packets then wait behind it
  // to keep their place.
  if (!held_.empty() && held_bytes() + ts::kPacketSize > kMaxHeldBytes) inject_captions(out);
  if (held_.empty()) {
    append(out, packet);
    return;
  }
  held_.push_back(static_cast<std::uint32_t>(held_packets_.size()));
  append(held_packets_, packet);
}

std::vector<BytePair> CaptionInjector::pairs_due(std::uint64_t pts) {
  // The first PTS to arrive becomes frame 0 of the schedule.
  if (mode_ == Mode::Waiting) {
    first_pts_ = pts;
    mode_ = Mode::Running;
  }
  const std::uint64_t d = (pts - first_pts_) & kPtsMask;
  // Rounded to the nearest frame of a 90 kHz clock: d = 4500 at 30 fps gives (135000 + 45000) /
  // 90000 = 2.
  const std::uint64_t frame = d >= kPtsWrapLimit ? 0 : (d * fps_ + 45000) / 90000;
  std::vector<BytePair> pairs;
  // A picture at or before a frame already served takes no pairs, so nothing is sent twice.
  if (frame >= next_frame_) {
    std::uint64_t last = 0;
    auto it = schedule_.lower_bound(next_frame_);
    while (it != schedule_.end() && it->first <= frame && pairs.size() < kMaxPairsPerPicture) {
      pairs.push_back(it->second);
      last = it->first;
      it = schedule_.erase(it);
    }
    // When capped at 30 pairs, the next picture resumes right after the last pair taken, so the
    // rest are sent late rather than skipped.
    next_frame_ = pairs.size() == kMaxPairsPerPicture ? last + 1 : frame + 1;
  }
  // A picture with nothing due still gets a null pair.
  if (pairs.empty()) pairs.push_back(cc::kNull);
  return pairs;
}

void CaptionInjector::inject_captions(std::vector<std::uint8_t>& out) {
  // With no picture collected, the held packets are written out in order.
  if (video_packets_.empty()) {
    for (std::uint32_t record : held_)
      if (record != kPlaceholder) append(out, std::span(held_packets_).subspan(record, ts::kPacketSize));
    held_.clear();
    held_packets_.clear();
    return;
  }

  // Caption SEI, when the PES has a timestamp and a coded slice to put it before.
  sei_.clear();
  std::size_t insert_at = 0;
  if (pes_.size() >= 9) {
    if (auto pts = ts::pes_pts(pes_)) {
      if (auto at = caption_insertion_point(pes_)) {
        auto pairs = pairs_due(*pts);
        sei_ = build_caption_sei(pairs);
        insert_at = *at;
        // PES_packet_length sits in bytes 4 and 5; a length of 0 stays 0, and one pushed past 16
        // bits by the SEI becomes 0.
        std::size_t length = (static_cast<std::size_t>(pes_[4]) << 8) | pes_[5];
        if (length != 0) {
          length += sei_.size();
          if (length >= 65536) length = 0;
          pes_[4] = static_cast<std::uint8_t>(length >> 8);
          pes_[5] = static_cast<std::uint8_t>(length);
        }
      }
    }
  }
  std::span<const std::uint8_t> pes(pes_);
  PesReader reader = sei_.empty() ? PesReader(pes) : PesReader(pes.first(insert_at), sei_, pes.subspan(insert_at));

  // Re-packetise on the PID, keeping PCRs and other adaptation data on the packets
  // that carried them and the PID's continuity counters unbroken.
  std::uint8_t counter = video_continuity_.value_or(video_packets_.front().continuity);
  std::size_t made = 0;
  auto emit = [&] {
    std::size_t base = out.size();
    out.insert(out.end(), ts::kPacketSize, 0xFF);
    std::uint8_t* p = out.data() + base;
    p[0] = ts::kSyncByte;
    // Only the first rebuilt packet has payload_unit_start set.
    p[1] = static_cast<std::uint8_t>((made == 0 ? 0x40 : 0x00) | ((collecting_pid_ >> 8) & 0x1F));
    p[2] = static_cast<std::uint8_t>(collecting_pid_ & 0xFF);
    std::span<const std::uint8_t> kept;
    if (made < video_packets_.size()) {
      const auto& source = video_packets_[made];
      kept = std::span(adaptation_).subspan(source.adaptation_offset, source.adaptation_size);
    }
    // A packet with kept adaptation bytes leaves one byte for the field's length; rebuilt packets
    // beyond the originals carry none.
    std::size_t room = kept.empty() ? 184 : 183 - kept.size();
    std::size_t size = std::min(room, reader.left());
    // A full 184 bytes means payload only; otherwise an adaptation field of length 183 - size
    // fills the gap with the kept bytes, or a zero flags byte and 0xFF stuffing. Size 183 leaves
    // just the length byte 0.
    if (size == 184) {
      p[3] = static_cast<std::uint8_t>(0x10 | counter);
    } else {
      p[3] = static_cast<std::uint8_t>(0x30 | counter);
      p[4] = static_cast<std::uint8_t>(183 - size);
      if (size < 183) {
        if (kept.empty()) p[5] = 0x00;
        else std::memcpy(p + 5, kept.data(), kept.size());
      }
    }
    // Payload always ends the packet, after any adaptation field and stuffing.
    reader.copy_to(p + ts::kPacketSize - size, size);
    counter = static_cast<std::uint8_t>((counter + 1) & 0x0F);
    ++made;
  };

  // New packets never carry less payload than the ones they replace.
  make_room(out, held_packets_.size() + (video_packets_.size() + 2) * ts::kPacketSize + sei_.size());
  const std::size_t placeholders = video_packets_.size();
  std::size_t seen = 0;
  for (std::uint32_t record : held_) {
    if (record != kPlaceholder) {
      append(out, std::span(held_packets_).subspan(record, ts::kPacketSize));
      continue;
    }
    // Each placeholder writes one packet in its place; the last one writes all the rest, including
    // packets added by the SEI, and at least one packet is made even for an empty PES.
    if (++seen == placeholders) {
      while (reader.left() > 0 || made == 0) emit();
    } else if (reader.left() > 0 || made == 0) {
      emit();
    }
  }
  // Saved so the next picture on this PID continues the counter sequence.
  video_continuity_ = counter;

  pes_.clear();
  video_packets_.clear();
  adaptation_.clear();
  held_.clear();
  held_packets_.clear();
}

}  // namespace quorvel::live_captions
