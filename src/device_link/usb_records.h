// The 8-byte command record sent to the USB I/O device and the 8-byte reply it gives back.
// Both travel byte for byte as laid out here; the driver sees exactly these bytes.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "protocol/usbiods_driver.h"

namespace quorvane {

// Multi-byte fields are little-endian on the wire; the record is copied as it lies in memory.
static_assert(std::endian::native == std::endian::little,
              "USBPacket is sent as it lies in memory, which must be little-endian");

struct USBPacket {
  std::uint8_t Target = 0;        // set to 8 by SendUSBPacket before every send
  std::uint8_t ModelCode = 0;     // set to 18 by SendUSBPacket before every send
  std::uint8_t CommandMajor = 0;  // 11 for the reads, 10 for the write
  std::uint8_t CommandMinor = 0;  // the command within its group
  std::uint8_t DataLow = 0;
  std::uint8_t DataHigh = 0;
  std::int16_t ExtraLength = 0;   // extra bytes after the record; this program never sets it
};

static_assert(sizeof(USBPacket) == 8);
static_assert(offsetof(USBPacket, Target) == 0);
static_assert(offsetof(USBPacket, ModelCode) == 1);
static_assert(offsetof(USBPacket, CommandMajor) == 2);
static_assert(offsetof(USBPacket, CommandMinor) == 3);
static_assert(offsetof(USBPacket, DataLow) == 4);
static_assert(offsetof(USBPacket, DataHigh) == 5);
static_assert(offsetof(USBPacket, ExtraLength) == 6);

// The driver's output buffer as it left it; eight zero bytes when no device answered.
struct USBReply {
  std::array<std::uint8_t, 8> Bytes{};

  friend bool operator==(const USBReply&, const USBReply&) = default;
};

static_assert(sizeof(USBReply) == 8);

// The codes of the records the device commands send.
using usbiods::kMajorRead;
using usbiods::kMajorWrite;
using usbiods::kMinorReadPorts;
using usbiods::kMinorSerialNumber;
using usbiods::kMinorWritePorts;
using usbiods::kModelCode;
using usbiods::kTarget;

static_assert(sizeof(USBPacket) == usbiods::kRecordSize);
static_assert(sizeof(USBReply) == usbiods::kReplySize);

}  // namespace quorvane
