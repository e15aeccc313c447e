#pragma once

// What the receiver at the other end of a sending-only TCP connection did.
// Nothing reads such a connection otherwise, so a receiver's FIN or reset
// would go unnoticed behind whatever bytes it sent first (a banner, a
// reply); only by reading past them can its end of stream be seen.

#include <chrono>

#include "common/wait.h"

namespace lumbrelle {

enum class PeerState {
    kOpen,      ///< nothing seen: the receiver may be reading
    kFinished,  ///< its end of stream (FIN): closed, or only half-closed
    kReset,     ///< an error such as a reset; error() tells which
};

struct PeerCheck {
    PeerState state = PeerState::kOpen;
    int error = 0;  ///< errno for kReset
};

/// Reads and drops, never blocking, what the peer sent on fd; bounded, so a
/// peer that streams cannot hold the caller here. A full close and a
/// half-close look the same from here: only a write can tell them apart
/// (see ConfirmAfterFinish). A reset is seen also after a FIN. Once kReset
/// is returned the socket's error is consumed: a later read gives an end of
/// stream, so keep the answer.
PeerCheck CheckPeer(int fd);

enum class Confirmation {
    kAcknowledged,  ///< the peer took every byte written: it still reads
    kRefused,       ///< it answered with a reset: nothing written since its FIN arrived
    kUnknown,       ///< no answer by the deadline, or a stop
};

/// After a write to a peer whose end of stream was seen, waits for the peer
/// to acknowledge every byte in flight (it only half-closed and still reads)
/// or to refuse them with a reset (it had closed). On loopback both come
/// back within the send itself, over a network within a round trip.
Confirmation ConfirmAfterFinish(int fd, const Deadline& deadline, int stopFd);

}  // namespace lumbrelle
