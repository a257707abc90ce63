/*
 * Compares two snapshots field by field and calls a panel setter just where they differ, so the
 * controls end up right only if `shown` matches what they hold now.
 */
#include "status/panel_snapshot.h"

namespace quorvane {

void showSnapshot(StatusPanel& panel, const PanelSnapshot& shown, const PanelSnapshot& next) {
  if (next.serialLabelTag != shown.serialLabelTag) panel.setSerialLabelTag(next.serialLabelTag);
  // Text and colour share one setter, so a change in either sends both.
  if (next.serialText != shown.serialText || next.serialColor != shown.serialColor) {
    panel.setSerialNumberText(next.serialText, next.serialColor);
  }
  if (next.widthText != shown.widthText) panel.setWidthText(next.widthText);
  if (next.widthCodeText != shown.widthCodeText) panel.setWidthCodeText(next.widthCodeText);
  if (next.warmingUpCaption != shown.warmingUpCaption) panel.setWarmingUpCaption(next.warmingUpCaption);
  if (next.powerOffVisible != shown.powerOffVisible) panel.setPowerOffVisible(next.powerOffVisible);
  if (next.warmingUpVisible != shown.warmingUpVisible) panel.setWarmingUpVisible(next.warmingUpVisible);
}

}  // namespace quorvane
