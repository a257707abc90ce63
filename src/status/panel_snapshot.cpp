#include "status/panel_snapshot.h"

#include "status/status_text.h"

namespace quorvane {

void showSnapshot(StatusPanel& panel, const PanelSnapshot& snapshot) {
  panel.setSerialLabelTag(snapshot.serialLabelTag);
  panel.setSerialNumberText(snapshot.serialText, snapshot.serialColor);
  if (!snapshot.statusShown) return;
  panel.setWidthText(formatWidth(snapshot.widthCount, panel.decimalSeparator()));
  panel.setWidthCodeText(formatWidthCode(snapshot.widthCode));
  if (snapshot.warmUpSeconds) {
    panel.setWarmingUpCaption(warmUpCaption(panel.warmingUpCaption(), static_cast<double>(*snapshot.warmUpSeconds)));
  }
  panel.setPowerOffVisible(snapshot.powerOffVisible);
  panel.setWarmingUpVisible(snapshot.warmingUpVisible);
}

}  // namespace quorvane
