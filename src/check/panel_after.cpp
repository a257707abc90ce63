#include "check/panel_after.h"

#include "check/check_text.h"
#include "status/status_display.h"

namespace quorvane::check {

namespace {

// The report is read on a terminal or in a file, not in the user's locale.
constexpr std::string_view kDecimalPoint = ".";

// Any clock reading: a warm-up first seen shows its whole count.
constexpr double kFirstSeen = 1.0;

}  // namespace

CommandsSeen withoutAnswer(std::string_view serialLabelTag) {
  return {USBReply{}, USBReply{}, std::string(serialLabelTag)};
}

PanelSnapshot panelAfter(const CommandsSeen& seen) {
  PanelSnapshot snapshot;
  if (seen.serial) showSerialNumber(snapshot, *seen.serial);
  if (seen.status) {
    double WarmUpStart = 0;
    showStatus(snapshot, WarmUpStart, *seen.status, kFirstSeen, kDecimalPoint);
  }
  snapshot.serialLabelTag = seen.serialLabelTag;
  return snapshot;
}

std::string panelLine(const CommandsSeen& seen) {
  const PanelSnapshot shown = panelAfter(seen);
  std::string parts;
  const auto add = [&parts](const std::string& part) { parts += (parts.empty() ? "" : ", ") + part; };
  if (seen.serial) {
    add(quotedText(shown.serialText) + (shown.serialColor == SerialTextColor::Red ? " in red" : ""));
  }
  if (seen.status) {
    add("width " + shown.widthText);
    add("code " + shown.widthCodeText);
    if (shown.powerOffVisible) add(quotedText(texts::kPowerIsOff));
    if (shown.warmingUpVisible) add(quotedText(shown.warmingUpCaption));
  }
  std::string line = "shows " + parts;
  if (!shown.serialLabelTag.empty()) line += "; the serial label's hidden tag: " + quotedText(shown.serialLabelTag);
  return line;
}

}  // namespace quorvane::check
