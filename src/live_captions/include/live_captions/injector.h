// Reads a live encoder's MPEG transport stream and puts CEA-608 captions into its H.264
// video as ATSC A/53 (GA94) SEI messages, one per picture, before the first slice.
//
// One CaptionInjector per session, owned by the thread that reads the encoder's output.
// Feed it every read, in order, and pass on whatever it appends to `out`:
//
//   CaptionInjector injector(build_caption_schedule(fps, cues));  // or CaptionInjector{} (off)
//   std::vector<std::uint8_t> out;
//   while (auto n = read(fd, buffer, 65536); n > 0) {
//     out.clear();
//     injector.feed({buffer, size_t(n)}, out);
//     fan_out(out);             // skip when empty
//   }
//   out.clear();
//   injector.finish(out);       // the last collected picture and any partial packet
//   fan_out(out);
//
// Off, feed() copies the bytes unchanged (callers may as well pass the read on
// themselves). On, packets are cut from the stream; each video PES (one picture) is held
// until the next one starts, then rewritten with its caption SEI and re-packetised on
// its PID, and packets of other streams that arrived meanwhile keep their place. Any
// byte sequence is accepted: bytes off the packet grid pass through unchanged, and what
// is held back at once is bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "live_captions/cea608.h"
#include "live_captions/ts.h"

namespace quorvel::live_captions {

// Most pairs sent with one picture.
inline constexpr std::size_t kMaxPairsPerPicture = 30;

// The GA94 caption SEI NAL unit for these pairs (1 to 30), with its 4-byte start code,
// parity added to the caption bytes and emulation prevention applied.
std::vector<std::uint8_t> build_caption_sei(std::span<const BytePair> pairs);

// H.264 emulation prevention: 0x03 before any byte 0x00-0x03 that follows two zeros.
void escape_emulation(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out);

class CaptionInjector {
 public:
  enum class Mode { Off, Waiting, Running };

  CaptionInjector() = default;  // off
  CaptionInjector(CaptionSchedule schedule, std::uint64_t fps);
  explicit CaptionInjector(BuiltSchedule built) : CaptionInjector(std::move(built.schedule), built.fps) {}

  // One read of the encoder's output; appends what is ready to `out`.
  void feed(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);
  // End of the output: the collected picture, then the bytes of a partial packet.
  void finish(std::vector<std::uint8_t>& out);

  Mode mode() const { return mode_; }
  std::optional<std::uint16_t> pmt_pid() const { return pmt_pid_; }
  std::optional<std::uint16_t> video_pid() const { return video_pid_; }
  std::size_t pairs_left() const { return schedule_.size(); }

  // What may be held back at once (a picture and the packets around it); a picture that
  // grows beyond it is sent on as collected so far.
  static constexpr std::size_t kMaxHeldBytes = 32u << 20;

 private:
  struct VideoPacket {
    std::uint32_t adaptation_offset;  // into adaptation_
    std::uint8_t adaptation_size;
    std::uint8_t continuity;
  };
  static constexpr std::uint32_t kPlaceholder = 0xFFFFFFFF;

  std::size_t cut_packets(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out);
  void on_packet(std::span<const std::uint8_t> packet, std::vector<std::uint8_t>& out);
  void collect(std::span<const std::uint8_t> packet, const ts::PacketHeader& header);
  void hold_or_write(std::span<const std::uint8_t> packet, std::vector<std::uint8_t>& out);
  void inject_captions(std::vector<std::uint8_t>& out);
  std::vector<BytePair> pairs_due(std::uint64_t pts);
  std::size_t held_bytes() const { return pes_.size() + held_packets_.size(); }

  Mode mode_ = Mode::Off;
  std::uint64_t fps_ = 1;
  std::uint64_t first_pts_ = 0;
  std::uint64_t next_frame_ = 0;
  CaptionSchedule schedule_;
  std::optional<std::uint16_t> pmt_pid_;
  std::optional<std::uint16_t> video_pid_;
  std::optional<std::uint8_t> video_continuity_;

  std::vector<std::uint8_t> pending_;       // bytes not yet cut into packets
  std::uint16_t collecting_pid_ = 0;
  std::vector<std::uint8_t> pes_;           // payloads of the collected video packets, joined
  std::vector<VideoPacket> video_packets_;  // one per collected packet, in order
  std::vector<std::uint8_t> adaptation_;    // their retained adaptation bytes
  std::vector<std::uint32_t> held_;         // per record: kPlaceholder or an offset into held_packets_
  std::vector<std::uint8_t> held_packets_;  // other streams' packets held back meanwhile
  std::vector<std::uint8_t> sei_;           // scratch
};

}  // namespace quorvel::live_captions
