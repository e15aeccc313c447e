#pragma once

// The one connect with a deadline (hiredis's pattern): a non-blocking
// connect, a poll on the socket and on a stop descriptor, then SO_ERROR for
// the outcome. The headless clients and the window's connect thread both
// connect here.

#include <chrono>
#include <vector>

#include "common/unique_fd.h"
#include "common/wait.h"
#include "net/endpoint.h"

namespace lumbrelle {

/// Connects to the first endpoint that accepts, trying them in order within
/// one time-out for all (zero or less: no limit). A stop (stopFd readable;
/// -1 for none) ends the wait at once. Returns a non-blocking, close-on-exec
/// TCP socket. Throws ConnectError for the last endpoint tried: "connect to
/// 127.0.0.1:1: Connection refused", ETIMEDOUT at the time-out, ECANCELED on
/// a stop. A connection to itself counts as refused (see ConnectSocket).
UniqueFd ConnectWithin(const std::vector<Endpoint>& endpoints, std::chrono::milliseconds timeout,
                       int stopFd = -1);

/// Connects the stream socket fd, made non-blocking here and left so, to
/// endpoint by the deadline, for a caller that prepared the socket itself
/// (the window binds it first). Same errors as ConnectWithin.
///
/// A socket whose local and peer address are equal connected to itself: on
/// loopback, a connect to a port nobody listens on may be given that very
/// port as its own, and TCP's simultaneous open then joins the socket to
/// itself. No receiver is there, so that is reported as ECONNREFUSED.
void ConnectSocket(int fd, const Endpoint& endpoint, const Deadline& deadline, int stopFd);

}  // namespace lumbrelle
