#include "status/tick_commands.h"

#include <utility>

#include "platform/io_deadline.h"

namespace quorvane {

namespace {

// A command that ends after the tick's deadline was still running when the budget ran out: its
// reply counts as no answer, even where the system's own call could not be cut short.
bool pastDeadline() {
  const auto deadline = platform::IoDeadline::current();
  return deadline && platform::IoClock::now() > *deadline;
}

}  // namespace

TickOutcome TickCommands::run(const TickJob& job) noexcept {
  outcome_.id = job.id;
  outcome_.refreshSerial = job.refreshSerial;
  outcome_.serialReply = {};
  if (job.refreshSerial) {
    commands_.GetSerialNumber();
    if (pastDeadline()) outcome_.serialReply = {};
  }
  commands_.ReadUSB();
  outcome_.statusReply = pastDeadline() ? USBReply{} : commands_.Reply;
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
