// The texts the panel shows, one place for every front end.
#pragma once

namespace quorvane::texts {

inline constexpr const char* kCaption = "Quorvane";
inline constexpr const char* kWidthSetting = "Width Setting";
inline constexpr const char* kPowerIsOff = "Power is off...";
inline constexpr const char* kWarmingUp = "Warming up...";
inline constexpr const char* kCheckingForUsb = "Checking for USB...";
inline constexpr const char* kNotConnected = "Not connected to USB!";
inline constexpr const char* kSerialToolTip = "Serial number of the Delcom USB device.";

}  // namespace quorvane::texts
