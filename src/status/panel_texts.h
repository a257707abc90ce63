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

// What a screen reader says of each control. A label's name is the text it shows, so what it is
// goes in its description; the frame's name is its caption.
namespace accessible {
inline constexpr const char* kWidthCodeName = "Width setting";
inline constexpr const char* kWidthCodeDescription = "Width-setting code of the instrument, 0x0 to 0xF";
inline constexpr const char* kWidthDescription = "Pulse width";
inline constexpr const char* kStatusDescription = "Instrument status";  // lblPower and lblWarmingUp
inline constexpr const char* kSerialNumberDescription = "Serial number";
}  // namespace accessible

}  // namespace quorvane::texts
