// Who may talk to the simulated driver: by default only the user it runs as, since whoever can
// reach the device socket can feed the panel any reading it likes.
#pragma once

#include <sys/types.h>

#include <optional>

namespace usbiods_sim {

// `peerUid` is the connecting process's user from SO_PEERCRED, or nothing if it could not be
// read (which refuses the peer unless any user is allowed).
bool acceptPeer(std::optional<uid_t> peerUid, uid_t ownUid, bool allowAnyUser);

}  // namespace usbiods_sim
