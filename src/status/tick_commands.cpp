#include "status/tick_commands.h"

#include <utility>

namespace quorvane {

TickOutcome TickCommands::run(const TickJob& job) noexcept {
  outcome_.id = job.id;
  outcome_.refreshSerial = job.refreshSerial;
  outcome_.serialReply = {};
  if (job.refreshSerial) commands_.GetSerialNumber();
  commands_.ReadUSB();
  outcome_.statusReply = commands_.Reply;
  return outcome_;
}

void TickCommands::setSerialLabelTag(std::string_view text) {
  try {
    outcome_.serialLabelTag.assign(text);
  } catch (...) {
    // Out of memory for a diagnostic nobody sees: keep the old one.
  }
}

void TickCommands::DisplaySerialNumber(const USBReply& reply) { outcome_.serialReply = reply; }

}  // namespace quorvane
