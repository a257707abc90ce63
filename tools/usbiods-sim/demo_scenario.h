// The built-in scenario of --demo: the instrument going through its day, over and over.
#pragma once

#include <string_view>

namespace usbiods_sim {

std::string_view demoScenarioText();

}  // namespace usbiods_sim
