/*
 * Decodes a reply and writes finished values into the caller's snapshot. The warm-up's state
 * between calls lives with the caller, in WarmUpStart and in the caption already in the snapshot.
 * So successive calls must pass the same two objects for the count-down to run on.
 */
#include "status/status_display.h"

#include "status/serial_number.h"
#include "status/status_decode.h"
#include "status/status_text.h"

namespace quorvane {

void showSerialNumber(PanelSnapshot& snapshot, const USBReply& reply) {
  const std::uint32_t serialNumber = assembleSerialNumber(reply);
  snapshot.serialText = serialNumberCaption(serialNumber);
  snapshot.serialColor = deviceAnswered(serialNumber) ? SerialTextColor::ButtonText : SerialTextColor::Red;
}

void showStatus(PanelSnapshot& snapshot, double& WarmUpStart, const USBReply& reply, double now,
                std::string_view decimalSeparator) {
  const InstrumentStatus status = decodeStatus(reply.Bytes[0], reply.Bytes[1]);
  snapshot.widthText = formatWidth(status.widthCount, decimalSeparator);
  snapshot.widthCodeText = formatWidthCode(status.widthCode);
  switch (warmUpStateOf(status)) {
    case WarmUpState::PowerOff:
      // Clearing the start makes the next warm-up count from its own first reading.
      WarmUpStart = 0;
      snapshot.powerOffVisible = true;
      snapshot.warmingUpVisible = false;
      return;
    case WarmUpState::Ready:
      snapshot.powerOffVisible = false;
      snapshot.warmingUpVisible = false;
      WarmUpStart = 0;
      return;
    case WarmUpState::Warming:
      break;
  }
  snapshot.powerOffVisible = false;
  // The clock is monotonic, so a warm-up across midnight counts down like any other.
  if (WarmUpStart == 0) WarmUpStart = now;
  const double remaining = warmUpRemaining(WarmUpStart, now);
  // Once nothing remains the caption keeps its last text and the label stays visible: start 100
  // and now 190 give -4.
  if (remaining > 0) snapshot.warmingUpCaption = warmUpCaption(snapshot.warmingUpCaption, remaining);
  snapshot.warmingUpVisible = true;
}

}  // namespace quorvane
