// The device commands without the status cycle: records the serial label's tag and each reply
// handed on for display, as the cycle would take them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device_link/device_commands.h"
#include "device_link/device_module.h"

class CommandHarness final : public quorvane::DeviceLinkObserver {
 public:
  quorvane::DeviceCommands commands{*this};
  std::string tag;
  std::vector<std::string> tagHistory;
  std::vector<std::int32_t> handleWhileDisplaying;
  std::vector<quorvane::USBReply> repliesDisplayed;
  bool keepHistory = true;  // off for long loops, so the harness itself does not grow

  void setSerialLabelTag(std::string_view text) override {
    tag = std::string(text);
    if (keepHistory) tagHistory.push_back(tag);
  }
  void DisplaySerialNumber(const quorvane::USBReply& reply) override {
    if (!keepHistory) return;
    handleWhileDisplaying.push_back(quorvane::DeviceHandle);
    repliesDisplayed.push_back(reply);
  }
};
