#include "status/status_cycle.h"

#include "status/serial_number.h"
#include "status/status_decode.h"
#include "status/status_text.h"

namespace quorvane {

namespace {
constexpr int kTicksPerSerialRefresh = 10;
}

StatusCycle::StatusCycle(DeviceWorker& worker, StatusPanel& panel, std::function<double()> clock)
    : worker_(worker), panel_(panel), clock_(std::move(clock)) {}

void StatusCycle::tmrUpdate_Timer() {
  if (inFlight_ && !showFinishedCommands()) {
    if (clock_() - inFlight_->startedAt < kTickBudgetSeconds) return;
    const bool refreshSerial = inFlight_->refreshSerial;
    inFlight_.reset();
    show(refreshSerial, {}, {});
    return;
  }

  ++TickCounter;
  const bool refreshSerial = TickCounter == kTicksPerSerialRefresh;
  if (refreshSerial) TickCounter = 0;

  const InFlight job{nextJobId_++, refreshSerial, clock_()};
  inFlight_ = job;
  if (!worker_.start(TickJob{job.id, job.refreshSerial})) {
    // The worker is still stuck in commands that ran out of budget: no command starts, and this
    // tick's commands count as unanswered.
    inFlight_.reset();
    show(refreshSerial, {}, {});
  }
}

bool StatusCycle::showFinishedCommands() {
  if (inFlight_) {
    if (std::optional<TickOutcome> outcome = worker_.takeOutcome()) commandsDone(*outcome);
  }
  return !inFlight_;
}

void StatusCycle::commandsDone(const TickOutcome& outcome) {
  // An outcome whose tick ran out of budget has already been shown as no answer.
  if (!inFlight_ || outcome.id != inFlight_->id) return;
  inFlight_.reset();
  panel_.setSerialLabelTag(outcome.serialLabelTag);
  show(outcome.refreshSerial, outcome.serialReply, outcome.statusReply);
}

void StatusCycle::show(bool refreshSerial, const USBReply& serialReply, const USBReply& statusReply) {
  if (refreshSerial) DisplaySerialNumber(serialReply);
  showStatus(statusReply);
}

void StatusCycle::DisplaySerialNumber(const USBReply& reply) {
  const std::uint32_t serialNumber = assembleSerialNumber(reply);
  panel_.setSerialNumberText(serialNumberCaption(serialNumber),
                             deviceAnswered(serialNumber) ? SerialTextColor::ButtonText
                                                          : SerialTextColor::Red);
}

void StatusCycle::showStatus(const USBReply& reply) {
  const InstrumentStatus status = decodeStatus(reply.Bytes[0], reply.Bytes[1]);
  panel_.setWidthText(formatWidth(status.widthCount, panel_.decimalSeparator()));
  panel_.setWidthCodeText(formatWidthCode(status.widthCode));

  switch (warmUpStateOf(status)) {
    case WarmUpState::PowerOff:
      WarmUpStart = 0;
      panel_.setPowerOffVisible(true);
      panel_.setWarmingUpVisible(false);
      return;
    case WarmUpState::Ready:
      panel_.setPowerOffVisible(false);
      panel_.setWarmingUpVisible(false);
      WarmUpStart = 0;
      return;
    case WarmUpState::Warming:
      break;
  }
  panel_.setPowerOffVisible(false);
  // Count down 86 s from the first warming tick. The clock is monotonic, so a warm-up across
  // midnight counts down like any other.
  if (WarmUpStart == 0) WarmUpStart = clock_();
  const double remaining = warmUpRemaining(WarmUpStart, clock_());
  if (remaining > 0) {
    panel_.setWarmingUpCaption(warmUpCaption(panel_.warmingUpCaption(), remaining));
  }
  panel_.setWarmingUpVisible(true);
}

}  // namespace quorvane
