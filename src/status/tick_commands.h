// One tick's device commands, as work that can run away from the window's thread: the serial
// refresh (every tenth tick) and then the port read, and what they brought back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "device_link/device_commands.h"

namespace quorvane {

struct TickJob {
  std::uint64_t id = 0;
  bool refreshSerial = false;  // run GetSerialNumber before ReadUSB
};

struct TickOutcome {
  std::uint64_t id = 0;
  bool refreshSerial = false;
  USBReply serialReply{};  // what GetSerialNumber showed; zeros when not run
  USBReply statusReply{};  // Reply after ReadUSB
  std::string serialLabelTag;  // the tag as the last open left it
};

// Runs the tick's commands on the window's device commands, so Packet and Reply persist from
// tick to tick as they always have.
class TickCommands final : private DeviceLinkObserver {
 public:
  TickCommands() = default;
  TickCommands(const TickCommands&) = delete;
  TickCommands& operator=(const TickCommands&) = delete;

  TickOutcome run(const TickJob& job) noexcept;
  DeviceCommands& commands() { return commands_; }

 private:
  void setSerialLabelTag(std::string_view text) override;
  void DisplaySerialNumber(const USBReply& reply) override;

  DeviceCommands commands_{*this};
  TickOutcome outcome_;
};

}  // namespace quorvane
