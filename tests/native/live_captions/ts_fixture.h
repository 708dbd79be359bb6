// Small transport streams built by hand, and a demuxer to look at what came out.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "live_captions/cea608.h"

namespace quorvel::live_captions::fixture {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint16_t kPmtPid = 0x1000;
inline constexpr std::uint16_t kVideoPid = 0x100;
inline constexpr std::uint16_t kAudioPid = 0x101;

// One packet: header, optional adaptation field (flags and its fields, padded with
// stuffing), then the payload, cut to what fits. Payloads that do not fill the packet get
// stuffing in front.
Bytes packet(std::uint16_t pid, bool unit_start, std::uint8_t counter, std::span<const std::uint8_t> payload,
             std::span<const std::uint8_t> adaptation = {});

Bytes pat_payload(std::uint16_t pmt_pid, bool network_entry_first = false);
Bytes pmt_payload(std::uint16_t video_pid, bool aac_with_descriptors_first = true, bool with_h264 = true);

// A video PES: header with PTS, then access unit delimiter, SPS, PPS and an IDR slice
// (or only `es` when given).
Bytes video_pes(std::uint64_t pts, std::optional<Bytes> es = std::nullopt, std::uint16_t length_field = 0);

// Cuts a PES into packets on `pid`; the first packet carries a PCR when asked.
std::vector<Bytes> packetize(std::uint16_t pid, const Bytes& pes, std::uint8_t& counter, bool pcr_first = false);

Bytes join(const std::vector<Bytes>& parts);

// What a decoder would take from a stream.
struct Demuxed {
  std::vector<Bytes> video_pes;              // joined payloads, one per unit start
  std::vector<std::vector<BytePair>> pairs;  // caption pairs (parity removed) per video PES
  std::vector<std::uint16_t> pids;           // PID of every packet, in order
  bool continuity_ok = true;                 // video counters without a gap
  bool all_packets = true;                   // only whole packets with the sync byte
};
Demuxed demux(std::span<const std::uint8_t> stream, std::uint16_t video_pid = kVideoPid);

// The caption pairs of the first GA94 SEI in an elementary stream (empty when none).
std::vector<BytePair> caption_pairs(std::span<const std::uint8_t> es);

}  // namespace quorvel::live_captions::fixture
