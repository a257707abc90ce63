/*
 * Keeps the instrument's state packed in two status bytes and answers device-control requests from
 * it. The getters and setters cut fields out of those bytes or patch them in place, so there is no
 * second copy to keep in step. serve() checks the request, picks a command by its major and minor
 * codes and fills a fixed-size record; a port read goes through reportedWidth(), which can add
 * random drift without changing the stored width.
 */
#include "instrument.h"

#include <algorithm>
#include <array>

#include "protocol/driver_protocol.h"
#include "protocol/usbiods_driver.h"
#include "platform/win_api.h"

namespace usbiods_sim {
namespace {

constexpr std::uint8_t kWidthHighMask = 0x07;
// 0x78 covers bits 3-6 and so includes kPowerOffBit (0x10): the code and the power-off flag
// overlap.
constexpr std::uint8_t kCodeMask = 0x78;
constexpr unsigned kCodeShift = 3;
constexpr std::uint8_t kPowerOffBit = 0x10;
constexpr std::uint8_t kWarmingBit = 0x80;

}  // namespace

Instrument::Instrument(std::uint32_t serial, std::uint8_t status0, std::uint8_t status1,
                       std::uint32_t randomSeed)
    : serial_(serial), status0_(status0), status1_(status1), random_(randomSeed) {}

void Instrument::setStatus(std::uint8_t status0, std::uint8_t status1) {
  status0_ = status0;
  status1_ = status1;
}

std::uint16_t Instrument::widthCount() const {
  return static_cast<std::uint16_t>(((status0_ & kWidthHighMask) << 8) | status1_);
}

void Instrument::setWidthCount(std::uint16_t count) {
  // Without the clamp, 2048 would lose its bit 11 to the mask and be stored as 0.
  count = std::min(count, kMaxWidthCount);
  status0_ = static_cast<std::uint8_t>((status0_ & ~kWidthHighMask) | ((count >> 8) & kWidthHighMask));
  status1_ = static_cast<std::uint8_t>(count & 0xFF);
}

std::uint8_t Instrument::widthCode() const {
  return static_cast<std::uint8_t>((status0_ & kCodeMask) >> kCodeShift);
}

void Instrument::setWidthCode(std::uint8_t code) {
  // Code 2 becomes 0x10, which also turns powerOff() on.
  status0_ = static_cast<std::uint8_t>((status0_ & ~kCodeMask) | ((code << kCodeShift) & kCodeMask));
}

bool Instrument::powerOff() const { return (status0_ & kPowerOffBit) != 0; }

void Instrument::setPowerOff(bool off) {
  status0_ = static_cast<std::uint8_t>(off ? (status0_ | kPowerOffBit) : (status0_ & ~kPowerOffBit));
}

bool Instrument::warmingUp() const { return (status0_ & kWarmingBit) != 0; }

void Instrument::setWarmingUp(bool warming) {
  status0_ = static_cast<std::uint8_t>(warming ? (status0_ | kWarmingBit) : (status0_ & ~kWarmingBit));
}

std::uint16_t Instrument::reportedWidth() {
  const int set = widthCount();
  if (drift_ == 0) return static_cast<std::uint16_t>(set);
  std::uniform_int_distribution<int> offset(-static_cast<int>(drift_), static_cast<int>(drift_));
  // With 2040 set and a drift of 10 the draw spans 2030..2050, and the clamp caps it at 2047.
  return static_cast<std::uint16_t>(std::clamp(set + offset(random_), 0, int{kMaxWidthCount}));
}

DeviceReply Instrument::serve(std::uint32_t controlCode, std::span<const std::uint8_t> input,
                              std::uint32_t outputLength) {
  if (controlCode != usbiods::kDeviceControlCode) return DeviceReply{ERROR_INVALID_FUNCTION, {}};
  if (input.size() != usbiods::kRecordSize || input[0] != usbiods::kTarget || input[1] != usbiods::kModelCode) {
    return DeviceReply{ERROR_INVALID_PARAMETER, {}};
  }
  const std::uint8_t major = input[2];
  const std::uint8_t minor = input[3];
  std::array<std::uint8_t, usbiods::kReplySize> record{};
  if (major == usbiods::kMajorRead && minor == usbiods::kMinorReadPorts) {
    const std::uint16_t width = reportedWidth();
    // Only the width bits are replaced; the code, power and warming bits come from the stored
    // status.
    record[0] = static_cast<std::uint8_t>((status0_ & ~kWidthHighMask) | ((width >> 8) & kWidthHighMask));
    record[1] = static_cast<std::uint8_t>(width & 0xFF);
  } else if (major == usbiods::kMajorRead && minor == usbiods::kMinorSerialNumber) {
    // Lowest byte first: 123 gives 7B 00 00 00.
    for (std::size_t i = 0; i < 4; ++i) record[i] = static_cast<std::uint8_t>(serial_ >> (8 * i));
  } else if (major == usbiods::kMajorWrite && minor == usbiods::kMinorWritePorts) {
    // A write is only remembered; the status bytes stay as they are and the reply is all zeros.
    lastWrite_ = PortWrite{input[4], input[5]};
  } else {
    return DeviceReply{ERROR_INVALID_PARAMETER, {}};
  }
  const std::size_t length = std::min<std::size_t>(record.size(), outputLength);
  return DeviceReply{0, std::vector<std::uint8_t>(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(length))};
}

}  // namespace usbiods_sim
