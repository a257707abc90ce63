/*
 * Walks the arguments once, filling an Options that starts with its defaults, then checks the
 * combination as a whole. The first bad argument ends the walk with a message and no options, so a
 * caller sees either a full set or an error. An option that takes a value consumes the next
 * argument through the value lambda, and a repeated option keeps its last value.
 */
#include "options.h"

#include <vector>

#include "number_text.h"

namespace usbiods_sim {
namespace {

ParsedOptions failure(std::string why) { return ParsedOptions{std::nullopt, std::move(why)}; }

}  // namespace

// The defaults in this text repeat those in Options and have to be changed together with them.
std::string_view usageText() {
  return R"(usage: usbiods-sim --socket PATH [options]

Simulated driver for the USB I/O device: serves device-control requests on a Unix-domain
socket, and takes control commands on a second socket.

  --socket PATH       the device socket (required)
  --control PATH      the control socket (default: PATH.control)
  --serial N          serial number, decimal or 0x hex (default 123)
  --status B0,B1      initial status bytes in hex (default 00,00)
  --registry FILE     write the socket path as DeviceName into this registry hive file
  --scenario FILE     run the control commands of FILE (a regular file) on their timeline
  --demo              run the built-in demo scenario
  --log FILE          append the hex of every request received to FILE
  --idle-timeout MS   close a device connection with no complete request for MS ms (default 5000)
  --allow-any-user    accept connections from other users (sockets become 0666)
  --unplugged         start with the device unplugged
  --help              show this text
)";
}

ParsedOptions parseOptions(std::span<const std::string_view> arguments) {
  Options options;
  bool haveControl = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view name = arguments[i];
    const auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= arguments.size()) return std::nullopt;
      // Moves the loop index on, so the value is not taken for an option afterwards; the next
      // argument is used even if it begins with dashes.
      return arguments[++i];
    };
    const auto pathValue = [&](std::filesystem::path& into) -> bool {
      const auto text = value();
      // An empty path is refused here because later an empty path means the option was not given.
      if (!text || text->empty()) return false;
      into = std::filesystem::path(*text);
      return true;
    };

    if (name == "--help" || name == "-h") {
      options.help = true;
    } else if (name == "--socket") {
      if (!pathValue(options.socketPath)) return failure("--socket needs a path");
    } else if (name == "--control") {
      if (!pathValue(options.controlPath)) return failure("--control needs a path");
      haveControl = true;
    } else if (name == "--registry") {
      if (!pathValue(options.registryFile)) return failure("--registry needs a file");
    } else if (name == "--scenario") {
      if (!pathValue(options.scenarioFile)) return failure("--scenario needs a file");
    } else if (name == "--log") {
      if (!pathValue(options.logFile)) return failure("--log needs a file");
    } else if (name == "--serial") {
      const auto text = value();
      const auto serial = text ? parseUnsigned(*text) : std::nullopt;
      if (!serial) return failure("--serial needs a number (decimal or 0x hex, 32 bits)");
      options.serial = *serial;
    } else if (name == "--status") {
      const auto text = value();
      // With no comma, both bytes stay empty and the one test below reports it. 08,2c gives
      // status0 0x08 and status1 0x2C.
      const auto comma = text ? text->find(',') : std::string_view::npos;
      const auto b0 = comma != std::string_view::npos ? parseHexByte(text->substr(0, comma)) : std::nullopt;
      const auto b1 = comma != std::string_view::npos ? parseHexByte(text->substr(comma + 1)) : std::nullopt;
      if (!b0 || !b1) return failure("--status needs two hex bytes, B0,B1 (e.g. 08,2c)");
      options.status0 = *b0;
      options.status1 = *b1;
    } else if (name == "--idle-timeout") {
      const auto text = value();
      const auto milliseconds = text ? parseUnsigned(*text, kMaxIdleTimeoutMs) : std::nullopt;
      // The message spells out both limits, so it has to follow kMinIdleTimeoutMs and
      // kMaxIdleTimeoutMs.
      if (!milliseconds || *milliseconds < kMinIdleTimeoutMs) return failure("--idle-timeout needs 10..3600000 ms");
      options.idleTimeoutMs = *milliseconds;
    } else if (name == "--demo") {
      options.demo = true;
    } else if (name == "--allow-any-user") {
      options.allowAnyUser = true;
    } else if (name == "--unplugged") {
      options.unplugged = true;
    } else {
      // The cut at 64 characters keeps the message short however long the argument is.
      return failure("unknown option '" + std::string(name.substr(0, 64)) + "'");
    }
  }
  // Help skips the checks below, so it works without --socket; a malformed option elsewhere on the
  // line still fails first.
  if (options.help) return ParsedOptions{options, {}};
  if (options.socketPath.empty()) return failure("--socket PATH is required");
  if (options.demo && !options.scenarioFile.empty()) return failure("--demo and --scenario exclude each other");
  // Has to wait until the loop ends, since --socket may come after other options: /tmp/s gives
  // /tmp/s.control.
  if (!haveControl) options.controlPath = options.socketPath.string() + ".control";
  if (options.controlPath == options.socketPath) return failure("--control must differ from --socket");
  return ParsedOptions{options, {}};
}

}  // namespace usbiods_sim
