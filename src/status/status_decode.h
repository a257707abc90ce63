// What the instrument's two status bytes mean.
#pragma once

#include <cstdint>

namespace quorvane {

struct InstrumentStatus {
  int widthCount = 0;   // 0..2047, in 10 ns steps
  int widthCode = 0;    // width-setting code, 0..15
  bool powerOff = false;
  bool warmingUp = false;
};

// Byte 0: bits 0-2 high width bits, bits 3-6 width-setting code, bit 4 power off (also bit 1 of
// the code), bit 7 warming up. Byte 1: low eight width bits.
constexpr InstrumentStatus decodeStatus(std::uint8_t byte0, std::uint8_t byte1) {
  InstrumentStatus status;
  status.widthCount = (byte0 & 0x07) * 256 + byte1;
  status.widthCode = (byte0 & 0x78) / 8;
  status.powerOff = (byte0 & 0x10) != 0;
  status.warmingUp = (byte0 & 0x80) != 0;
  return status;
}

enum class WarmUpState { PowerOff, Ready, Warming };

// Power off wins over warming up.
constexpr WarmUpState warmUpStateOf(const InstrumentStatus& status) {
  if (status.powerOff) {
    return WarmUpState::PowerOff;
  }
  return status.warmingUp ? WarmUpState::Warming : WarmUpState::Ready;
}

}  // namespace quorvane
