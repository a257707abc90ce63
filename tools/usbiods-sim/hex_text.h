// Bytes as lowercase hexadecimal text (the request log and the `requests` control reply).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace usbiods_sim {

std::string hexOf(std::span<const std::uint8_t> bytes);

// The bytes of an even-length hexadecimal string (either case), or nothing.
std::optional<std::vector<std::uint8_t>> bytesOfHex(std::string_view text);

}  // namespace usbiods_sim
