// Replies to the serial-number command and what the panel shows for each: bytes 0 to 3 are the
// number, little-endian and unsigned; 0 is what no answer gives. Shared by the status logic's
// tests and the status cycle's.
#pragma once

#include <array>
#include <cstdint>

namespace test_support {

struct SerialNumberCase {
  std::array<std::uint8_t, 4> bytes;
  const char* caption;
  bool answered;  // shown in the button-text colour; else in red
};

inline constexpr SerialNumberCase kSerialNumberCases[] = {
    {{0x7B, 0x00, 0x00, 0x00}, "USB s/n: 123", true},
    {{0x00, 0x80, 0x00, 0x00}, "USB s/n: 32768", true},
    {{0x01, 0x02, 0x03, 0x04}, "USB s/n: 67305985", true},
    {{0xFF, 0xFF, 0xFF, 0x7F}, "USB s/n: 2147483647", true},
    {{0x00, 0x00, 0x00, 0x80}, "USB s/n: 2147483648", true},
    {{0xFF, 0xFF, 0xFF, 0xFF}, "USB s/n: 4294967295", true},
    {{0x00, 0x00, 0x00, 0x00}, "Not connected to USB!", false},
};

}  // namespace test_support
