/*
 * Builds MPEG transport stream test data byte by byte and reads it back. pat_payload, pmt_payload
 * and video_pes make section or PES bytes. packetize slices a PES through packet into 188-byte
 * packets with a running continuity counter, and join concatenates them into one stream. demux
 * goes the other way: it walks a stream on the 188-byte grid, gathers the video PES per unit start
 * and hands each elementary stream to caption_pairs, which pulls caption byte pairs out of the
 * first GA94 SEI. The only state that outlives a call is the caller's counter byte passed to
 * packetize.
 */
#include "ts_fixture.h"

#include <algorithm>

namespace quorvel::live_captions::fixture {

Bytes packet(std::uint16_t pid, bool unit_start, std::uint8_t counter, std::span<const std::uint8_t> payload,
             std::span<const std::uint8_t> adaptation) {
  // Bytes that are never written stay 0xFF, which serves as adaptation stuffing.
  Bytes p(188, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<std::uint8_t>((unit_start ? 0x40 : 0) | (pid >> 8));
  p[2] = static_cast<std::uint8_t>(pid);
  // Room is 184 bytes without adaptation, or 183 minus the adaptation bytes with it, because the
  // adaptation_field_length byte also takes one.
  payload = payload.first(std::min(payload.size(), adaptation.empty() ? std::size_t{184} : 183 - adaptation.size()));
  // A payload shorter than 184 bytes needs an adaptation field so that stuffing can fill the gap
  // in front of it.
  bool has_adaptation = !adaptation.empty() || payload.size() < 184;
  if (!has_adaptation) {
    p[3] = static_cast<std::uint8_t>(0x10 | (counter & 0x0F));
    std::copy(payload.begin(), payload.end(), p.begin() + 4);
    return p;
  }
  std::size_t size = payload.size();
  // Control 3 (0x30) when payload follows the field and 2 (0x20) for adaptation only; the counter
  // keeps only its low four bits.
  p[3] = static_cast<std::uint8_t>((size ? 0x30 : 0x20) | (counter & 0x0F));
  // The length covers every byte between itself and the payload. For a 100-byte payload it is 83:
  // a flags byte at p[5], stuffing at 6..87, payload at 88..187.
  p[4] = static_cast<std::uint8_t>(183 - size);
  if (!adaptation.empty()) {
    std::copy(adaptation.begin(), adaptation.end(), p.begin() + 5);
  } else if (size < 183) {
    p[5] = 0x00;
  }
  // The payload is right-aligned against the end of the packet.
  std::copy(payload.begin(), payload.begin() + size, p.end() - size);
  return p;
}

Bytes pat_payload(std::uint16_t pmt_pid, bool network_entry_first) {
  // After the pointer, table id and length come transport_stream_id 1, the version/current byte
  // and two section numbers.
  Bytes s{0x00, 0x00, 0xB0, 0x00, 0x00, 0x01, 0xC1, 0x00, 0x00};  // pointer, table 0, length set below
  if (network_entry_first) {
    // A program 0 entry points at a network PID, not a PMT, so a reader has to skip past it.
    for (std::uint8_t b : {0x00, 0x00, 0xE0, 0x10}) s.push_back(b);
  }
  for (std::uint8_t b : {std::uint8_t{0x00}, std::uint8_t{0x01}, static_cast<std::uint8_t>(0xE0 | (pmt_pid >> 8)),
                         static_cast<std::uint8_t>(pmt_pid)})
    s.push_back(b);
  for (int i = 0; i < 4; ++i) s.push_back(0);  // CRC, not checked
  // Without the network entry s holds 17 bytes, so the length is 13: five header bytes, one 4-byte
  // entry and the CRC.
  std::size_t length = s.size() - 4;           // after the length field, CRC included
  // Keeps the 0xB0 syntax and reserved bits and puts the high length bits below them.
  s[2] = static_cast<std::uint8_t>(0xB0 | (length >> 8));
  s[3] = static_cast<std::uint8_t>(length);
  return s;
}

Bytes pmt_payload(std::uint16_t video_pid, bool aac_first, bool with_h264) {
  // PCR_PID is set to the video PID, and program_info_length is 0 (0xF0 0x00 keeps the reserved
  // bits).
  Bytes s{0x00, 0x02, 0xB0, 0x00, 0x00, 0x01, 0xC1, 0x00, 0x00,
          static_cast<std::uint8_t>(0xE0 | (video_pid >> 8)), static_cast<std::uint8_t>(video_pid), 0xF0, 0x00};
  // The AAC entry uses a fixed PID, not video_pid. Its ES_info_length byte lands at index 17, the
  // byte the tests overwrite.
  if (aac_first) {
    // AAC with a 6-byte language descriptor.
    for (std::uint8_t b : {0x0F, 0xE1, 0x01, 0xF0, 0x06, 0x0A, 0x04, 0x65, 0x6E, 0x67, 0x00}) s.push_back(b);
  }
  if (with_h264) {
    // Stream type 0x1B is H.264, with ES_info_length 0.
    for (std::uint8_t b : {std::uint8_t{0x1B}, static_cast<std::uint8_t>(0xE0 | (video_pid >> 8)),
                           static_cast<std::uint8_t>(video_pid), std::uint8_t{0xF0}, std::uint8_t{0x00}})
      s.push_back(b);
  }
  for (int i = 0; i < 4; ++i) s.push_back(0);
  // Same length rule as in the PAT.
  std::size_t length = s.size() - 4;
  s[2] = static_cast<std::uint8_t>(0xB0 | (length >> 8));
  s[3] = static_cast<std::uint8_t>(length);
  return s;
}

Bytes video_pes(std::uint64_t pts, std::optional<Bytes> es, std::uint16_t length_field) {
  // Start code, stream id 0xE0 and PES_packet_length (0 means unbounded for video), then a 0x80
  // flags byte, 0x80 for PTS only, and 5 header bytes.
  Bytes pes{0x00, 0x00, 0x01, 0xE0, static_cast<std::uint8_t>(length_field >> 8),
            static_cast<std::uint8_t>(length_field), 0x80, 0x80, 0x05};
  // The PTS is split into 3, 15 and 15 bits between marker bits. For 90000 the bytes are 21 00 05
  // BF 21, which decode back as 2<<15 + 191<<7 + 16.
  pes.push_back(static_cast<std::uint8_t>(0x21 | ((pts >> 29) & 0x0E)));
  pes.push_back(static_cast<std::uint8_t>(pts >> 22));
  pes.push_back(static_cast<std::uint8_t>(0x01 | ((pts >> 14) & 0xFE)));
  pes.push_back(static_cast<std::uint8_t>(pts >> 7));
  pes.push_back(static_cast<std::uint8_t>(0x01 | ((pts << 1) & 0xFE)));
  if (!es) {
    es = Bytes{0, 0, 0, 1, 0x09, 0xF0,                          // access unit delimiter
               0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02,  // SPS
               0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80,              // PPS
               0, 0, 0, 1, 0x65, 0x88, 0x84};                   // IDR slice
    // The filler runs from 0x10 to 0xD7 and is never zero, so it cannot form a start code. The
    // default PES is 345 bytes.
    for (int i = 0; i < 300; ++i) es->push_back(static_cast<std::uint8_t>(0x10 + i % 200));
  }
  pes.insert(pes.end(), es->begin(), es->end());
  return pes;
}

std::vector<Bytes> packetize(std::uint16_t pid, const Bytes& pes, std::uint8_t& counter, bool pcr_first) {
  std::vector<Bytes> out;
  std::size_t at = 0;
  bool first = true;
  // The do-while gives even an empty PES one packet.
  do {
    Bytes adaptation;
    // 0x50 sets the random access and PCR flags; six PCR bytes follow.
    if (first && pcr_first) adaptation = {0x50, 0x00, 0x00, 0x7F, 0xFE, 0x7E, 0x00};  // RAI, PCR
    std::size_t room = adaptation.empty() ? 184 : 183 - adaptation.size();
    // Uses the same room rule as packet so that `at` advances by exactly what packet keeps. The
    // 345-byte default PES becomes 176 + 169 bytes with the PCR, or 184 + 161 without it.
    std::size_t size = std::min(room, pes.size() - at);
    // counter is taken by reference, so later calls for the same PID carry on its sequence.
    out.push_back(packet(pid, first, counter++, std::span(pes).subspan(at, size), adaptation));
    at += size;
    first = false;
  } while (at < pes.size());
  return out;
}

Bytes join(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Demuxed demux(std::span<const std::uint8_t> stream, std::uint16_t video_pid) {
  Demuxed d;
  std::optional<std::uint8_t> last_counter;
  // A trailing partial packet clears all_packets, but the whole packets before it are still read.
  if (stream.size() % 188 != 0) d.all_packets = false;
  for (std::size_t at = 0; at + 188 <= stream.size(); at += 188) {
    auto p = stream.subspan(at, 188);
    // A bad sync byte skips that packet without searching for the next 0x47.
    if (p[0] != 0x47) {
      d.all_packets = false;
      continue;
    }
    std::uint16_t pid = static_cast<std::uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
    d.pids.push_back(pid);
    if (pid != video_pid) continue;
    std::uint8_t counter = p[3] & 0x0F;
    // A counter of 15 followed by 0 passes, since the check wraps mod 16. Adaptation-only packets
    // are counted here, before they are skipped below.
    if (last_counter && counter != ((*last_counter + 1) & 0x0F)) d.continuity_ok = false;
    last_counter = counter;
    std::size_t offset = 4;
    int control = (p[3] >> 4) & 3;
    // Control 2 carries no payload, and control 0 is read like control 1.
    if (control == 2) continue;
    if (control == 3) offset = 5 + p[4];
    // A length byte above 183 puts the offset past the packet; an offset of exactly 188 adds
    // nothing.
    if (offset > 188) continue;
    if (p[1] & 0x40) d.video_pes.emplace_back();
    // Payload that arrives before the first unit start is dropped.
    if (!d.video_pes.empty()) d.video_pes.back().insert(d.video_pes.back().end(), p.begin() + offset, p.end());
  }
  for (const auto& pes : d.video_pes) {
    // The ES starts after 9 fixed bytes plus PES_header_data_length, which is 14 for video_pes. A
    // PES shorter than 9 bytes gives an empty ES.
    std::size_t es = pes.size() >= 9 ? 9 + pes[8] : pes.size();
    d.pairs.push_back(caption_pairs(std::span(pes).subspan(std::min(es, pes.size()))));
  }
  return d;
}

std::vector<BytePair> caption_pairs(std::span<const std::uint8_t> es) {
  for (std::size_t i = 0; i + 4 < es.size(); ++i) {
    // Needs a start code followed by NAL type 6 (SEI) in the low five bits.
    if (!(es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && (es[i + 3] & 0x1F) == 6)) continue;
    // Unescape the rest of the NAL.
    Bytes rbsp;
    int zeros = 0;
    for (std::size_t k = i + 4; k < es.size(); ++k) {
      // An 0x03 after two zeros is an emulation prevention byte and is dropped.
      if (zeros >= 2 && es[k] == 0x03) {
        zeros = 0;
        continue;
      }
      if (zeros >= 2 && es[k] == 0x01) break;  // next start code
      rbsp.push_back(es[k]);
      zeros = es[k] == 0 ? zeros + 1 : 0;
    }
    // The first byte must be payload type 4, and fewer than 13 bytes cannot hold the header plus
    // one triple.
    if (rbsp.size() < 13 || rbsp[0] != 0x04) continue;
    std::size_t at = 1;
    while (at < rbsp.size() && rbsp[at] == 0xFF) ++at;
    ++at;
    if (at + 10 > rbsp.size()) continue;
    // From at: a country code byte, two provider bytes, "GA94" at at+3..at+6, then a type byte at
    // at+7 that is not checked.
    if (!(rbsp[at] == 0xB5 && rbsp[at + 3] == 'G' && rbsp[at + 4] == 'A' && rbsp[at + 5] == '9' && rbsp[at + 6] == '4'))
      continue;
    // The count is the low five bits, so at most 31 triples, starting at at+10.
    std::size_t n = rbsp[at + 8] & 0x1F;
    std::vector<BytePair> pairs;
    for (std::size_t k = 0; k < n && at + 10 + 3 * k + 2 < rbsp.size(); ++k) {
      const auto* c = &rbsp[at + 10 + 3 * k];
      // The first byte of each triple is ignored, and bit 7 of each data byte is cleared.
      pairs.push_back({static_cast<std::uint8_t>(c[1] & 0x7F), static_cast<std::uint8_t>(c[2] & 0x7F)});
    }
    // Returns at the first SEI that parses; an SEI that fails lets the scan go on from the next
    // byte.
    return pairs;
  }
  return {};
}

}  // namespace quorvel::live_captions::fixture
