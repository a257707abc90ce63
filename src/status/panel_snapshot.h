// What the panel shows, finished: each control's text, visibility and colour, as the status cycle
// last worked them out. The window moves these values onto its controls and decides nothing.
#pragma once

#include <string>

#include "status/panel_texts.h"
#include "status/status_panel.h"

namespace quorvane {

struct PanelSnapshot {
  std::string widthText;      // lblWidth: empty until the first status, then "1.230uS"
  std::string widthCodeText;  // txtWidth: empty until the first status, then "0xD"
  bool powerOffVisible = false;                       // lblPower
  bool warmingUpVisible = false;                      // lblWarmingUp
  std::string warmingUpCaption = texts::kWarmingUp;   // lblWarmingUp's caption
  std::string serialText = texts::kCheckingForUsb;    // lblSerNum
  SerialTextColor serialColor = SerialTextColor::ButtonText;
  std::string serialLabelTag;  // lblSerNum's hidden tag

  bool operator==(const PanelSnapshot&) const = default;
};

// Shows `next` on a panel that shows `shown`: sets only the controls whose values differ.
void showSnapshot(StatusPanel& panel, const PanelSnapshot& shown, const PanelSnapshot& next);

}  // namespace quorvane
