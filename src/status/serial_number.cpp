/*
 * Builds the serial label's text, testing for 0 before formatting any number.
 */
#include "status/serial_number.h"

namespace quorvane {

std::string serialNumberCaption(std::uint32_t serialNumber) {
  if (!deviceAnswered(serialNumber)) {
    return texts::kNotConnected;
  }
  return "USB s/n: " + std::to_string(serialNumber);
}

}  // namespace quorvane
