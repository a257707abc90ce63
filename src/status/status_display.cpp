#include "status/status_display.h"

#include <cmath>

#include "status/serial_number.h"
#include "status/status_decode.h"
#include "status/status_text.h"

namespace quorvane {

void showSerialNumber(PanelSnapshot& panel, const USBReply& reply) {
  const std::uint32_t serialNumber = assembleSerialNumber(reply);
  panel.serialText = serialNumberCaption(serialNumber);
  panel.serialColor = deviceAnswered(serialNumber) ? SerialTextColor::ButtonText : SerialTextColor::Red;
}

void showStatus(PanelSnapshot& panel, double& WarmUpStart, const USBReply& reply, double now) {
  const InstrumentStatus status = decodeStatus(reply.Bytes[0], reply.Bytes[1]);
  panel.statusShown = true;
  panel.widthCount = status.widthCount;
  panel.widthCode = status.widthCode;
  switch (warmUpStateOf(status)) {
    case WarmUpState::PowerOff:
      WarmUpStart = 0;
      panel.powerOffVisible = true;
      panel.warmingUpVisible = false;
      return;
    case WarmUpState::Ready:
      panel.powerOffVisible = false;
      panel.warmingUpVisible = false;
      WarmUpStart = 0;
      return;
    case WarmUpState::Warming:
      break;
  }
  panel.powerOffVisible = false;
  // The clock is monotonic, so a warm-up across midnight counts down like any other.
  if (WarmUpStart == 0) WarmUpStart = now;
  const double remaining = warmUpRemaining(WarmUpStart, now);
  if (remaining > 0) panel.warmUpSeconds = static_cast<long long>(std::floor(remaining));
  panel.warmingUpVisible = true;
}

}  // namespace quorvane
