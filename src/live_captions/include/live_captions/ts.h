// MPEG transport-stream primitives: packet headers, PAT/PMT sections, adaptation
// fields and PES timestamps. Pure functions over byte spans; every one of them accepts
// any bytes (short, damaged or hostile) and answers "nothing" rather than reading out
// of bounds.
//
//   auto h = ts::parse_header(packet);            // packet: 188 bytes starting 0x47
//   if (h && h->pid == 0 && h->unit_start)
//     pmt_pid = ts::find_pmt_pid(ts::payload(packet, *h));
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quorvel::live_captions::ts {

inline constexpr std::size_t kPacketSize = 188;
inline constexpr std::uint8_t kSyncByte = 0x47;
inline constexpr std::uint16_t kPatPid = 0;
inline constexpr std::uint16_t kSdtPid = 17;
inline constexpr std::uint8_t kStreamTypeH264 = 0x1B;

struct PacketHeader {
  bool unit_start = false;           // payload_unit_start_indicator
  std::uint16_t pid = 0;             // 13 bits
  std::uint8_t adaptation_control = 0;  // 2 bits
  std::uint8_t continuity = 0;       // 4 bits
  std::size_t payload_offset = 0;    // meaningful when has_payload
  bool has_payload = false;
  bool has_adaptation() const { return adaptation_control == 2 || adaptation_control == 3; }
};

// Header of one 188-byte packet; nothing when the span is not a whole packet with the
// sync byte. A packet whose adaptation field swallows the whole packet has no payload.
std::optional<PacketHeader> parse_header(std::span<const std::uint8_t> packet);

// The payload bytes of a packet with that header (empty when it has none).
std::span<const std::uint8_t> payload(std::span<const std::uint8_t> packet, const PacketHeader& header);

// The PMT PID named by the first program with a non-zero number in a PAT section that
// starts in this payload (pointer field first). CRCs are not checked.
std::optional<std::uint16_t> find_pmt_pid(std::span<const std::uint8_t> payload);

// The elementary PID of the first H.264 entry (stream_type 0x1B) of a PMT section that
// starts in this payload. Sections continuing into further packets are not joined.
std::optional<std::uint16_t> find_h264_pid(std::span<const std::uint8_t> payload);

// The adaptation bytes worth keeping when a packet is rebuilt: the flags byte and the
// fields it announces (PCR, OPCR, splice countdown, private data, extension), without
// stuffing. Empty when the packet has no adaptation field, its length is 0, or it held
// stuffing only.
struct RetainedAdaptation {
  std::array<std::uint8_t, 183> bytes;  // only the first `size` are set
  std::uint8_t size = 0;
  std::span<const std::uint8_t> view() const { return {bytes.data(), size}; }
};
RetainedAdaptation retained_adaptation(std::span<const std::uint8_t> packet, const PacketHeader& header);

// The random_access_indicator of the packet's adaptation field (false without one).
bool random_access(std::span<const std::uint8_t> packet, const PacketHeader& header);

// The 33-bit PTS of a PES that begins with these bytes, when it has at least 14 bytes,
// the start-code prefix and the PTS flag.
std::optional<std::uint64_t> pes_pts(std::span<const std::uint8_t> pes);

}  // namespace quorvel::live_captions::ts
