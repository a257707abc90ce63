#include "demo_scenario.h"

namespace usbiods_sim {

std::string_view demoScenarioText() {
  // Width codes with bit 1 clear (0, 1, 4, 5, 8, 9, 12, 13): bit 1 of the code is the power-off bit.
  return R"(# usbiods-sim --demo
# Switched off for a few seconds.
fault none
delay 0
drift 0
warming off
code 0
width 0
power off
sleep 4

# Switched on: warming up.
power on
warming on
width 120
sleep 15

# Ready: the width wanders around its setting while the setting changes now and then.
warming off
code 5
width 480
drift 6
sleep 5
code 8
width 1020
sleep 5
code 12
width 1650
sleep 5
code 1
width 260
sleep 5

# Unplugged for a while, then back.
drift 0
unplug
sleep 3
plug
loop
)";
}

}  // namespace usbiods_sim
