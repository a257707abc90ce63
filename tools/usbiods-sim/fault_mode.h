// The ways the simulated driver can misbehave on purpose, to exercise the client's error paths.
#pragma once

#include <optional>
#include <string_view>

namespace usbiods_sim {

enum class FaultMode {
  none,         // answer properly
  hang,         // read the request, never reply
  garbage,      // reply 24 random bytes
  close,        // close the connection without a reply
  badMagic,     // a reply whose header has the wrong magic
  oversize,     // a reply with more data than the request asked for
  truncated,    // 6 bytes of the reply header, then close
  extra,        // a proper reply followed by 8 more bytes
  status,       // a nonzero status and no data
  fewer,        // status 0 and only the first N bytes of the proper data
  acceptClose,  // close each connection as soon as it is accepted
};

// The control-command word for a mode ("bad-magic", "short", ...), and back.
std::string_view faultModeName(FaultMode mode);
std::optional<FaultMode> faultModeNamed(std::string_view name);

}  // namespace usbiods_sim
