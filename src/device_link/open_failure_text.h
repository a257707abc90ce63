// The diagnostic text for a failure raised while opening the device.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// "OpenDevice() ERROR #" + the number with its sign position (a space for a non-negative
// number) + " : " + the platform's description of the error.
std::string openFailureText(long long errorNumber, std::string_view description);

}  // namespace quorvane
