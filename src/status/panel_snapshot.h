// What the panel shows, as the status cycle last worked it out. The cycle hands the window one
// snapshot at a time, and the window shows it and nothing else; two equal snapshots show the same.
#pragma once

#include <optional>
#include <string>

#include "status/panel_texts.h"
#include "status/status_panel.h"

namespace quorvane {

struct PanelSnapshot {
  // lblWidth and txtWidth: empty until the first tick, then the width count and the code.
  bool statusShown = false;
  int widthCount = 0;
  int widthCode = 0;
  bool powerOffVisible = false;   // lblPower
  bool warmingUpVisible = false;  // lblWarmingUp
  // The whole seconds lblWarmingUp's caption counts down to; none until a warm-up was first shown.
  std::optional<long long> warmUpSeconds;
  std::string serialText = texts::kCheckingForUsb;  // lblSerNum
  SerialTextColor serialColor = SerialTextColor::ButtonText;
  std::string serialLabelTag;  // lblSerNum's hidden tag

  bool operator==(const PanelSnapshot&) const = default;
};

// Puts the snapshot on the window's controls, in the user's decimal separator. The warm-up
// caption keeps the first 13 characters of what the label says now ("Warming up...").
void showSnapshot(StatusPanel& panel, const PanelSnapshot& snapshot);

}  // namespace quorvane
