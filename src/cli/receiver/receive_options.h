#pragma once

// The command line of lumbrelle-listen: CLI11 reads each option straight into
// the receiver's options; what no single option can check is checked after,
// in one place.

#include <string>
#include <vector>

#include "cli/receiver/receiver.h"

namespace CLI {
class App;
}

namespace lumbrelle::cli {

struct ReceiveConfig {
    ReceiverOptions receiver;
    bool quiet = false;               ///< only the report at the end
    bool json = false;                ///< the report as one JSON object
    std::string htmlPath;             ///< the report also as one HTML page, written when stopping
    std::vector<std::string> runIds;  ///< --run, as given
    std::string expectFrom;           ///< a sender's --json summary
    std::string readyFile;            ///< where to write the listeners once they are up
};

/// Adds every option to app, each read straight into config; config must
/// outlive the parse.
void AddReceiveOptions(CLI::App& app, ReceiveConfig& config);

/// After app parsed the command line into config: checks what depends on
/// more than one option and decides --show's default (on when standard
/// output is a terminal, unless --quiet or --json), and reads --expect-from.
/// Throws EUsage naming the option, or ECannotRun for an --expect-from file
/// that cannot be read.
void FinishReceiveConfig(const CLI::App& app, ReceiveConfig& config, bool outputIsTerminal);

}  // namespace lumbrelle::cli
