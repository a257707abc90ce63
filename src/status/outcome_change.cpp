/*
 * Each outcome is compared with what was remembered before replacing it; empty memory, at first or
 * after forget(), differs from every reply.
 */
#include "status/outcome_change.h"

#include "status/status_decode.h"

namespace quorvane {

bool OutcomeChange::changesPanel(const TickOutcome& next) {
  bool changed = status_ != next.statusReply || tag_ != next.serialLabelTag;
  // Without a refresh, serialReply is no new reading, so it is neither compared nor remembered.
  if (next.refreshSerial) changed = changed || serial_ != next.serialReply;
  const InstrumentStatus status = decodeStatus(next.statusReply.Bytes[0], next.statusReply.Bytes[1]);
  if (warmUpStateOf(status) == WarmUpState::Warming) changed = true;

  status_ = next.statusReply;
  if (tag_ != next.serialLabelTag) tag_ = next.serialLabelTag;
  if (next.refreshSerial) serial_ = next.serialReply;
  return changed;
}

void OutcomeChange::forget() {
  status_.reset();
  serial_.reset();
  tag_.reset();
}

}  // namespace quorvane
