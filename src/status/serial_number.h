// The serial number in the reply to the read-serial-number command, and how the panel shows it.
#pragma once

#include <cstdint>
#include <string>

#include "device_link/usb_records.h"
#include "status/panel_texts.h"

namespace quorvane {

// Bytes 0-3, little-endian. Unsigned: a device whose byte 3 is 0x80 or more has answered and is
// shown with its number; only 0 (what a failed exchange gives) means no device.
constexpr std::uint32_t assembleSerialNumber(const USBReply& reply) {
  return static_cast<std::uint32_t>(reply.Bytes[0]) |
         static_cast<std::uint32_t>(reply.Bytes[1]) << 8 |
         static_cast<std::uint32_t>(reply.Bytes[2]) << 16 |
         static_cast<std::uint32_t>(reply.Bytes[3]) << 24;
}


// "USB s/n: " and the number in decimal, no leading space or grouping; or the not-connected text.
std::string serialNumberCaption(std::uint32_t serialNumber);

constexpr bool deviceAnswered(std::uint32_t serialNumber) { return serialNumber != 0; }

}  // namespace quorvane
