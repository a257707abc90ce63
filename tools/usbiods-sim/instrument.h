// The pulse instrument behind the simulated driver: its two status bytes, its serial number and
// the port writes it has been sent, and the device-control commands that read and write them.
//
// Status byte 0: bits 0-2 the high 3 bits of the width count, bits 3-6 the width-setting code
// (bit 4, which is also bit 1 of the code, means power off), bit 7 warming up. Status byte 1:
// the low 8 bits of the width count (0..2047, one count is 10 ns).
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "protocol/usbiods_driver.h"

namespace usbiods_sim {

// The command record: Target, ModelCode, CommandMajor, CommandMinor, DataLow, DataHigh,
// ExtraLength (i16 little-endian); its codes are those in protocol/usbiods_driver.h.

inline constexpr std::uint16_t kMaxWidthCount = 2047;
inline constexpr std::uint8_t kMaxWidthCode = 15;

struct PortWrite {
  std::uint8_t low = 0;
  std::uint8_t high = 0;
  bool operator==(const PortWrite&) const = default;
};

struct DeviceReply {
  std::uint32_t status = 0;  // 0, or a Windows error code
  std::vector<std::uint8_t> data;
  bool operator==(const DeviceReply&) const = default;
};

class Instrument {
 public:
  Instrument(std::uint32_t serial, std::uint8_t status0, std::uint8_t status1,
             std::uint32_t randomSeed = 1);

  std::uint8_t status0() const { return status0_; }
  std::uint8_t status1() const { return status1_; }
  void setStatus(std::uint8_t status0, std::uint8_t status1);

  std::uint16_t widthCount() const;
  void setWidthCount(std::uint16_t count);  // clamped to kMaxWidthCount
  std::uint8_t widthCode() const;
  void setWidthCode(std::uint8_t code);  // only the low 4 bits count
  bool powerOff() const;
  void setPowerOff(bool off);
  bool warmingUp() const;
  void setWarmingUp(bool warming);

  std::uint32_t serial() const { return serial_; }
  void setSerial(std::uint32_t serial) { serial_ = serial; }

  // Each read of the ports reports the width up to `counts` away from the set one (0: exact).
  std::uint16_t drift() const { return drift_; }
  void setDrift(std::uint16_t counts) { drift_ = counts; }

  const std::optional<PortWrite>& lastWrite() const { return lastWrite_; }

  // Answers one device-control request. The reply data is the 8-byte reply record cut to
  // `outputLength`; a refused request has a nonzero status and no data.
  DeviceReply serve(std::uint32_t controlCode, std::span<const std::uint8_t> input,
                    std::uint32_t outputLength);

 private:
  std::uint16_t reportedWidth();

  std::uint32_t serial_;
  std::uint8_t status0_;
  std::uint8_t status1_;
  std::uint16_t drift_ = 0;
  std::optional<PortWrite> lastWrite_;
  std::mt19937 random_;
};

}  // namespace usbiods_sim
