/*
 * Turns fault modes into their command words and back through one shared table, so both directions
 * agree.
 */
#include "fault_mode.h"

#include <array>
#include <utility>

namespace usbiods_sim {
namespace {

// The count must equal the number of rows: a larger one would add zeroed pairs, and an empty word
// would then name none.
constexpr std::array<std::pair<FaultMode, std::string_view>, 11> kNames{{
    {FaultMode::none, "none"},
    {FaultMode::hang, "hang"},
    {FaultMode::garbage, "garbage"},
    {FaultMode::close, "close"},
    {FaultMode::badMagic, "bad-magic"},
    {FaultMode::oversize, "oversize"},
    {FaultMode::truncated, "short"},
    {FaultMode::extra, "extra"},
    {FaultMode::status, "status"},
    {FaultMode::fewer, "fewer"},
    {FaultMode::acceptClose, "accept-close"},
}};

}  // namespace

std::string_view faultModeName(FaultMode mode) {
  for (const auto& [each, name] : kNames) {
    if (each == mode) return name;
  }
  // Reached for a value outside the table.
  return "none";
}

std::optional<FaultMode> faultModeNamed(std::string_view name) {
  for (const auto& [mode, each] : kNames) {
    if (each == name) return mode;
  }
  return std::nullopt;
}

}  // namespace usbiods_sim
