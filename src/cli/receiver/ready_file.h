#pragma once

// Telling a script that the listener is up and where: the listeners as JSON,
// in a file that appears whole or not at all.

#include <string>
#include <vector>

namespace lumbrelle {

/// One listening port as a script needs it.
struct ListenerInfo {
    std::string transport;  ///< "udp", "tcp", "tls", "relp", "relp-tls"
    std::string address;    ///< "127.0.0.1", "::1"
    int port = 0;           ///< the real port, also when 0 was asked for
};

/// {"listeners":[{"transport":"tcp","address":"127.0.0.1","port":41234}]}
std::string ListenersJson(const std::vector<ListenerInfo>& listeners);

/// Writes ListenersJson to path through a temporary file in the same folder
/// and a rename, so that a reader never sees it half written. Throws
/// std::system_error naming the file.
void WriteReadyFile(const std::string& path, const std::vector<ListenerInfo>& listeners);

}  // namespace lumbrelle
