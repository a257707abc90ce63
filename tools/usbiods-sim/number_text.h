// Numbers as people type them on the command line and in control commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace usbiods_sim {

// Decimal, or hexadecimal with a 0x prefix; no sign, no spaces; at most `max`.
std::optional<std::uint32_t> parseUnsigned(std::string_view text, std::uint32_t max = UINT32_MAX);

// One byte in hexadecimal, with or without a 0x prefix ("7f", "0x7F").
std::optional<std::uint8_t> parseHexByte(std::string_view text);

// A non-negative decimal number of seconds with an optional fraction ("2", "0.25"), in whole
// milliseconds (rounded down); at most `maxSeconds`.
std::optional<std::uint32_t> parseSecondsAsMilliseconds(std::string_view text,
                                                        std::uint32_t maxSeconds);

}  // namespace usbiods_sim
