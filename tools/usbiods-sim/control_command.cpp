/*
 * Turns one line of text into either a ControlCommand or an error message, keeping nothing between
 * calls. The line is split into words, the first word picks a row of kSyntax, and that row's
 * argument count is checked before any argument is read. A switch on the kind then converts the
 * arguments and fills just the fields that kind uses, the rest keeping their defaults. The first
 * problem ends the parse, and an argument that can't be converted mostly gets the same usage text
 * as a wrong count. A new command therefore needs a Kind, a row in the table and a case in the
 * switch.
 */
#include "control_command.h"

#include <array>
#include <utility>
#include <vector>

#include "instrument.h"
#include "number_text.h"
#include "protocol/driver_protocol.h"

namespace usbiods_sim {
namespace {

using Kind = ControlCommand::Kind;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The words are views into line and hold no text of their own, so they must not outlive its
// storage. "  width  480\r" gives "width" and "480".
std::vector<std::string_view> wordsOf(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isBlank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    // Trailing blanks bring i to the end with nothing after start; the test keeps that from adding
    // an empty word.
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

ParsedControlCommand failure(std::string why) { return ParsedControlCommand{std::nullopt, std::move(why)}; }

ParsedControlCommand success(ControlCommand command) { return ParsedControlCommand{command, {}}; }

// An empty result means neither word matched, which callers must keep apart from a valid "off".
// Case matters: "On" is refused.
std::optional<bool> onOff(std::string_view word) {
  if (word == "on") return true;
  if (word == "off") return false;
  return std::nullopt;
}

struct Syntax {
  std::string_view word;
  Kind kind;
  // Words expected after the command word, which is itself not counted.
  std::size_t arguments;
  std::string_view usage;
};

// The size is written out: a row too many doesn't compile, while one too few leaves an entry with
// an empty word, which no input can match.
constexpr std::array<Syntax, 16> kSyntax{{
    {"ping", Kind::ping, 0, "ping"},
    {"status", Kind::status, 2, "status B0 B1 (hex bytes)"},
    {"width", Kind::width, 1, "width N (0..2047)"},
    {"code", Kind::code, 1, "code N (0..15)"},
    {"power", Kind::power, 1, "power on|off"},
    {"warming", Kind::warming, 1, "warming on|off"},
    {"serial", Kind::serial, 1, "serial N"},
    {"unplug", Kind::unplug, 0, "unplug"},
    {"plug", Kind::plug, 0, "plug"},
    {"delay", Kind::delay, 1, "delay MS (0..600000)"},
    {"fault", Kind::fault, 1, "fault none|hang|garbage|close|bad-magic|oversize|short|extra|accept-close|status N|fewer N"},
    {"drift", Kind::drift, 1, "drift N (0..2047)"},
    {"state", Kind::state, 0, "state"},
    {"requests", Kind::requests, 0, "requests"},
    {"clear", Kind::clear, 0, "clear"},
    {"quit", Kind::quit, 0, "quit"},
}};

}  // namespace

ParsedControlCommand parseControlCommand(std::string_view line) {
  if (line.size() > kMaxControlLineLength) return failure("line too long");
  const auto words = wordsOf(line);
  if (words.empty()) return failure("empty command");
  const Syntax* syntax = nullptr;
  for (const auto& each : kSyntax) {
    if (each.word == words[0]) syntax = &each;
  }
  // Cuts the echoed word to 64 characters, since it could otherwise be as long as the whole line.
  if (syntax == nullptr) return failure("unknown command '" + std::string(words[0].substr(0, 64)) + "'");

  const auto usage = [&] { return failure("usage: " + std::string(syntax->usage)); };
  // The table gives fault one argument, but these two modes also take a number: "fault status 5"
  // is three words where 1 + 1 = 2 are expected. "fault hang 5" is still refused.
  const bool faultWithStatus =
      syntax->kind == Kind::fault && words.size() == 3 && (words[1] == "status" || words[1] == "fewer");
  // The cases below index words relying on this check. "fault status" without its number passes
  // here and is refused in its own branch.
  if (words.size() != syntax->arguments + 1 && !faultWithStatus) return usage();

  ControlCommand command;
  command.kind = syntax->kind;
  switch (syntax->kind) {
    case Kind::status: {
      const auto b0 = parseHexByte(words[1]);
      const auto b1 = parseHexByte(words[2]);
      if (!b0 || !b1) return usage();
      command.status0 = *b0;
      command.status1 = *b1;
      break;
    }
    case Kind::width:
    case Kind::drift: {
      // The limit applied is the constant; the range shown to the user is typed separately in
      // kSyntax, so the two must change together.
      const auto count = parseUnsigned(words[1], kMaxWidthCount);
      if (!count) return usage();
      command.number = *count;
      break;
    }
    case Kind::code: {
      const auto code = parseUnsigned(words[1], kMaxWidthCode);
      if (!code) return usage();
      command.number = *code;
      break;
    }
    case Kind::power:
    case Kind::warming: {
      const auto on = onOff(words[1]);
      if (!on) return usage();
      command.on = *on;
      break;
    }
    case Kind::serial: {
      const auto serial = parseUnsigned(words[1]);
      if (!serial) return usage();
      command.number = *serial;
      break;
    }
    case Kind::delay: {
      const auto delay = parseUnsigned(words[1], kMaxDelayMilliseconds);
      if (!delay) return usage();
      command.number = *delay;
      break;
    }
    case Kind::fault: {
      const auto mode = faultModeNamed(words[1]);
      if (!mode) return usage();
      command.fault = *mode;
      if (*mode == FaultMode::status) {
        // The size is tested first because words[2] doesn't exist when the number was left out.
        // Zero is refused here.
        const auto status = words.size() == 3 ? parseUnsigned(words[2]) : std::nullopt;
        if (!status || *status == 0) return failure("usage: fault status N (a nonzero status)");
        command.number = *status;
      } else if (*mode == FaultMode::fewer) {
        // Unlike a status, a count of 0 is accepted, up to the protocol's longest payload.
        const auto count = words.size() == 3 ? parseUnsigned(words[2], driver_protocol::kMaxPayloadLength) : std::nullopt;
        if (!count) return failure("usage: fault fewer N (data bytes to send)");
        command.number = *count;
      } else if (words.size() != 2) {
        return usage();
      }
      break;
    }
    // These take no arguments, and the count check has already refused extra words.
    case Kind::ping:
    case Kind::unplug:
    case Kind::plug:
    case Kind::state:
    case Kind::requests:
    case Kind::clear:
    case Kind::quit:
      break;
  }
  return success(command);
}

}  // namespace usbiods_sim
