/*
 * Decides by uid equality, with the allow-any flag overriding even an unreadable uid.
 */
#include "peer_policy.h"

namespace usbiods_sim {

bool acceptPeer(std::optional<uid_t> peerUid, uid_t ownUid, bool allowAnyUser) {
  if (allowAnyUser) return true;
  return peerUid.has_value() && *peerUid == ownUid;
}

}  // namespace usbiods_sim
