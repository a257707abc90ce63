// The window's controls as the status cycle sets them: each setter takes a finished value and is
// called only when that value changed. Each front end (Qt on Linux, Win32 on Windows) implements
// it over its own controls, and compares nothing itself.
#pragma once

#include <string>

namespace quorvane {

// The serial label's text colour: the system's button text, or red when no device answers.
enum class SerialTextColor { ButtonText, Red };

class StatusPanel {
 public:
  virtual void setWidthText(const std::string& text) = 0;         // lblWidth
  virtual void setWidthCodeText(const std::string& text) = 0;     // txtWidth
  virtual void setPowerOffVisible(bool visible) = 0;              // lblPower
  virtual void setWarmingUpVisible(bool visible) = 0;             // lblWarmingUp
  virtual void setWarmingUpCaption(const std::string& text) = 0;  // sizes itself to its text
  virtual void setSerialNumberText(const std::string& text, SerialTextColor color) = 0;  // lblSerNum
  // The serial label's hidden tag: the device link's diagnostic text, shown nowhere.
  virtual void setSerialLabelTag(const std::string& text) = 0;

 protected:
  ~StatusPanel() = default;
};

}  // namespace quorvane
