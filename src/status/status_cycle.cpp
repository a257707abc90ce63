#include "status/status_cycle.h"

#include <cmath>

#include "status/serial_number.h"
#include "status/status_decode.h"
#include "status/status_text.h"

namespace quorvane {

StatusCycle::StatusCycle(DeviceWorker& worker, StatusPanel& panel, std::function<double()> clock)
    : worker_(worker), panel_(panel), clock_(std::move(clock)) {}

void StatusCycle::tmrUpdate_Timer() {
  showFinishedCommands();
  const WindowTick tick = worker_.windowTick(clock_());
  if (tick.kind == WindowTick::Kind::NoAnswer) show(tick.job.refreshSerial, {}, {});
}

bool StatusCycle::showFinishedCommands() {
  // Asked before the outcome is taken: commands that finish in between leave theirs for the next look.
  bool done = false;
  worker_.withLedger([&done](TickLedger& ledger) { done = !ledger.busy(); });
  if (std::optional<TickOutcome> outcome = worker_.takeOutcome()) commandsDone(*outcome);
  return done;
}

void StatusCycle::commandsDone(const TickOutcome& outcome) {
  panel_.setSerialLabelTag(outcome.serialLabelTag);
  show(outcome.refreshSerial, outcome.serialReply, outcome.statusReply);
}

int StatusCycle::millisecondsToNextLook() {
  double seconds = 0;
  const double now = clock_();
  worker_.withLedger([&](TickLedger& ledger) { seconds = ledger.secondsToNextLook(now); });
  return static_cast<int>(std::ceil(seconds * 1000.0));
}

bool StatusCycle::waitingForDevice() {
  bool waiting = false;
  worker_.withLedger([&waiting](TickLedger& ledger) { waiting = ledger.waiting(); });
  return waiting;
}

int StatusCycle::tickCounter() {
  int ticks = 0;
  worker_.withLedger([&ticks](TickLedger& ledger) { ticks = ledger.TickCounter; });
  return ticks;
}

void StatusCycle::setTickCounter(int ticks) {
  worker_.withLedger([ticks](TickLedger& ledger) { ledger.TickCounter = ticks; });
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
