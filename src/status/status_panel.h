// What the status cycle writes on the window: the controls it sets, as plain values. Each front
// end (Qt on Linux, Win32 on Windows) implements it over its own controls.
#pragma once

#include <string>

namespace quorvane {

enum class SerialTextColor { ButtonText, Red };

class StatusPanel {
 public:
  virtual void setWidthText(const std::string& text) = 0;        // lblWidth
  virtual void setWidthCodeText(const std::string& text) = 0;    // txtWidth
  virtual void setPowerOffVisible(bool visible) = 0;             // lblPower
  virtual void setWarmingUpVisible(bool visible) = 0;            // lblWarmingUp
  virtual std::string warmingUpCaption() const = 0;
  virtual void setWarmingUpCaption(const std::string& text) = 0;  // sizes itself to its text
  virtual void setSerialNumberText(const std::string& text, SerialTextColor color) = 0;  // lblSerNum
  // The serial label's hidden tag: the device link's diagnostic text, shown nowhere.
  virtual void setSerialLabelTag(const std::string& text) = 0;
  // The user's locale's decimal separator (UTF-8).
  virtual std::string decimalSeparator() const = 0;

 protected:
  ~StatusPanel() = default;
};

}  // namespace quorvane
