#pragma once

// --ca, --cert and --key, as both programs take them: the sender proves
// itself with them and checks its receiver, the listener the other way round.

#include <string>

namespace CLI {
class App;
}

namespace lumbrelle::cli {

enum class TlsSide { kClient, kServer };

/// Adds --ca, --cert and --key to app, read straight into the three paths.
/// A file that does not exist is refused at once, naming the option, not
/// later as the TLS library's reason.
void AddTlsFileOptions(CLI::App& app, TlsSide side, std::string& caFile, std::string& certFile,
                       std::string& keyFile);

}  // namespace lumbrelle::cli
