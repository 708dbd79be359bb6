// Takes typed values off the front of a fuzzer's input; past the end everything is 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvel::fuzz {

class ByteSource {
 public:
  ByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() << 8 | byte()); }
  // A value from 0 to max, inclusive.
  std::size_t below_or(std::size_t max) { return max == 0 ? 0 : u16() % (max + 1); }
  bool flag() { return byte() & 1; }
  std::span<const std::uint8_t> bytes(std::size_t n) {
    n = n < size_ - at_ ? n : size_ - at_;
    std::span<const std::uint8_t> out(data_ + at_, n);
    at_ += n;
    return out;
  }
  std::span<const std::uint8_t> rest() { return bytes(size_ - at_); }
  bool empty() const { return at_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace quorvel::fuzz
