/*
 * Reads the MPEG transport-stream structures the piece splitter needs: packet headers and
 * payloads, the PMT PID from a PAT, the H.264 PID from a PMT, the kept part of an adaptation
 * field, the random-access flag and a PES PTS. Callers parse a packet's header first and pass it
 * to the other packet readers. None of the functions keeps state.
 */
#include "live_captions/ts.h"

#include <algorithm>

namespace quorvel::live_captions::ts {

std::optional<PacketHeader> parse_header(std::span<const std::uint8_t> p) {
  if (p.size() != kPacketSize || p[0] != kSyncByte) return std::nullopt;
  PacketHeader h;
  h.unit_start = (p[1] & 0x40) != 0;
  h.pid = static_cast<std::uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
  h.adaptation_control = static_cast<std::uint8_t>((p[3] >> 4) & 0x03);
  h.continuity = static_cast<std::uint8_t>(p[3] & 0x0F);
  // Control 1 is payload only, right after the 4-byte header. Control 3 puts an adaptation field
  // first, so an adaptation length of 7 starts the payload at 5 + 7 = 12. Other controls leave
  // has_payload unset here.
  if (h.adaptation_control == 1) {
    h.has_payload = true;
    h.payload_offset = 4;
  } else if (h.adaptation_control == 3) {
    std::size_t length = p[4];
    if (length <= 182) {
      h.has_payload = true;
      h.payload_offset = 5 + length;
    }
  }
  return h;
}

std::span<const std::uint8_t> payload(std::span<const std::uint8_t> packet, const PacketHeader& header) {
  if (!header.has_payload || header.payload_offset > packet.size()) return {};
  return packet.subspan(header.payload_offset);
}

namespace {

// A PSI section starting in `payload` after its pointer field, cut to the bytes that are
// present and to section_length (without the CRC). Nothing when the header is unusable.
struct Section {
  std::span<const std::uint8_t> bytes;  // from table_id to the usable end
};

// Skips the pointer field, then bounds the section by section_length, which counts from byte 3 and
// ends with a 4-byte CRC. For example, length 13 gives 16 bytes, of which the first 12 are kept,
// or fewer if the payload ends sooner.
std::optional<Section> section_in(std::span<const std::uint8_t> payload, std::uint8_t table_id) {
  if (payload.empty()) return std::nullopt;
  std::size_t pointer = payload[0];
  if (pointer >= payload.size()) return std::nullopt;
  auto s = payload.subspan(pointer + 1);
  if (s.size() < 3) return std::nullopt;
  std::size_t length = (static_cast<std::size_t>(s[1] & 0x0F) << 8) | s[2];
  if (length + 3 <= 4) return std::nullopt;
  if (s[0] != table_id) return std::nullopt;
  std::size_t end = std::min(s.size(), length + 3 - 4);
  return Section{s.first(end)};
}

}  // namespace

std::optional<std::uint16_t> find_pmt_pid(std::span<const std::uint8_t> payload) {
  auto section = section_in(payload, 0x00);
  if (!section) return std::nullopt;
  auto s = section->bytes;
  if (s.size() < 8) return std::nullopt;
  // PAT entries are 4 bytes each and follow the 8-byte section header. Program 0 names the network
  // PID, so the first entry with any other program number gives the PMT PID.
  for (std::size_t at = 8; at + 4 <= s.size(); at += 4) {
    std::uint16_t program = static_cast<std::uint16_t>((s[at] << 8) | s[at + 1]);
    if (program != 0) return static_cast<std::uint16_t>(((s[at + 2] & 0x1F) << 8) | s[at + 3]);
  }
  return std::nullopt;
}

std::optional<std::uint16_t> find_h264_pid(std::span<const std::uint8_t> payload) {
  auto section = section_in(payload, 0x02);
  if (!section) return std::nullopt;
  auto s = section->bytes;
  if (s.size() < 12) return std::nullopt;
  // Skips the program descriptors, then walks entries of a type byte, a 13-bit PID and an ES-info
  // length plus that many bytes, until one has kStreamTypeH264.
  std::size_t program_info = (static_cast<std::size_t>(s[10] & 0x0F) << 8) | s[11];
  std::size_t at = 12 + program_info;
  if (at + 5 > s.size()) return std::nullopt;
  while (at + 5 <= s.size()) {
    if (s[at] == kStreamTypeH264) return static_cast<std::uint16_t>(((s[at + 1] & 0x1F) << 8) | s[at + 2]);
    std::size_t es_info = (static_cast<std::size_t>(s[at + 3] & 0x0F) << 8) | s[at + 4];
    at += 5 + es_info;
  }
  return std::nullopt;
}

RetainedAdaptation retained_adaptation(std::span<const std::uint8_t> p, const PacketHeader& h) {
  RetainedAdaptation out;
  if (!h.has_adaptation() || p.size() != kPacketSize) return out;
  std::size_t length = p[4];
  if (length == 0) return out;
  std::size_t cap = std::min<std::size_t>(length, 183);
  std::uint8_t flags = p[5];
  // For example, flags 0x12 (PCR and private data) with a private length of 3 keeps 1 + 6 bytes,
  // then the length byte at field offset 7, then its 3 bytes, for 11 in all, capped at the field's
  // own length.
  std::size_t keep = 1;
  if (flags & 0x10) keep += 6;  // PCR
  if (flags & 0x08) keep += 6;  // OPCR
  if (flags & 0x04) keep += 1;  // splice countdown
  // Private data and the extension each carry their own length byte right after what
  // came before; a length byte beyond the field counts only itself.
  for (std::uint8_t flag : {std::uint8_t{0x02}, std::uint8_t{0x01}}) {
    if (!(flags & flag)) continue;
    keep += 1;
    if (keep - 1 < cap) keep += p[5 + keep - 1];
  }
  keep = std::min(keep, cap);
  if (flags == 0 && keep <= 1) return out;
  std::copy_n(p.begin() + 5, keep, out.bytes.begin());
  out.size = static_cast<std::uint8_t>(keep);
  return out;
}

bool random_access(std::span<const std::uint8_t> p, const PacketHeader& h) {
  return h.has_adaptation() && p.size() == kPacketSize && p[4] != 0 && (p[5] & 0x40) != 0;
}

std::optional<std::uint64_t> pes_pts(std::span<const std::uint8_t> pes) {
  // Bytes 9 to 13 hold the 33-bit PTS between marker bits, and each part is shifted past its
  // marker before it is joined.
  if (pes.size() < 14 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || !(pes[7] & 0x80)) return std::nullopt;
  std::uint64_t pts = static_cast<std::uint64_t>((pes[9] >> 1) & 0x07) << 30;
  pts |= static_cast<std::uint64_t>(pes[10]) << 22;
  pts |= static_cast<std::uint64_t>(pes[11] >> 1) << 15;
  pts |= static_cast<std::uint64_t>(pes[12]) << 7;
  pts |= static_cast<std::uint64_t>(pes[13] >> 1);
  return pts;
}

}  // namespace quorvel::live_captions::ts
