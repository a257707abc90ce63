#include "status/status_cycle.h"

#include "status/serial_number.h"
#include "status/status_decode.h"
#include "status/status_text.h"

namespace quorvane {

namespace {
constexpr int kTicksPerSerialRefresh = 10;
}

StatusCycle::StatusCycle(DeviceCommands& device, StatusPanel& panel, std::function<double()> clock)
    : device_(device), panel_(panel), clock_(std::move(clock)) {}

void StatusCycle::tmrUpdate_Timer() {
  // 1. The serial number once a second, before this tick's port read.
  ++TickCounter;
  if (TickCounter == kTicksPerSerialRefresh) {
    TickCounter = 0;
    device_.GetSerialNumber();
  }
  // 2. The status bytes, or zeros.
  device_.ReadUSB();
  const InstrumentStatus status = decodeStatus(device_.Reply.Bytes[0], device_.Reply.Bytes[1]);

  // 3, 4. Width and width-setting code.
  panel_.setWidthText(formatWidth(status.widthCount, panel_.decimalSeparator()));
  panel_.setWidthCodeText(formatWidthCode(status.widthCode));

  // 5. Power off wins over warming up.
  if (status.powerOff) {
    WarmUpStart = 0;
    panel_.setPowerOffVisible(true);
    panel_.setWarmingUpVisible(false);
    return;
  }
  // 6, 7. Ready.
  panel_.setPowerOffVisible(false);
  if (!status.warmingUp) {
    panel_.setWarmingUpVisible(false);
    WarmUpStart = 0;
    return;
  }
  // 8, 9. Warming up: count down 86 s from the first warming tick. The clock is monotonic, so
  // a warm-up across midnight counts down like any other.
  if (WarmUpStart == 0) {
    WarmUpStart = clock_();
  }
  const double remaining = warmUpRemaining(WarmUpStart, clock_());
  if (remaining > 0) {
    panel_.setWarmingUpCaption(warmUpCaption(panel_.warmingUpCaption(), remaining));
  }
  // 10.
  panel_.setWarmingUpVisible(true);
}

void StatusCycle::DisplaySerialNumber(const USBReply& reply) {
  const std::uint32_t serialNumber = assembleSerialNumber(reply);
  panel_.setSerialNumberText(serialNumberCaption(serialNumber),
                             deviceAnswered(serialNumber) ? SerialTextColor::ButtonText
                                                          : SerialTextColor::Red);
}

}  // namespace quorvane
