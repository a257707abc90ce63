// Owns an open registry key and closes it when the owner goes out of scope.
#pragma once

#include "platform/win_api.h"

namespace quorvane {

class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() {
    if (key_ != nullptr) {
      RegCloseKey(key_);
    }
  }

  // For the open call to fill in; the key it leaves there is closed by this owner.
  PHKEY receive() noexcept { return &key_; }
  HKEY get() const noexcept { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace quorvane
