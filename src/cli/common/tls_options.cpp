/*
 * Registers the three TLS file options on a CLI11 app, binding each to one of the caller's strings
 * and refusing any path that is not an existing file; only the help text depends on the side.
 */
#include "cli/common/tls_options.h"

#include <CLI/CLI.hpp>

namespace lumbrelle::cli {

void AddTlsFileOptions(CLI::App& app, TlsSide side, std::string& caFile, std::string& certFile,
                       std::string& keyFile) {
    const bool client = side == TlsSide::kClient;
    // The table holds references to the caller's strings, so those strings must outlive the app's
    // parsing; CLI11 writes each parsed path straight into them.
    const struct {
        const char* name;
        std::string& path;
        const char* help;
    } options[] = {
        {"--ca", caFile,
         client ? "With --tls: trust the authorities in FILE (default: the system's)"
                : "Require TLS and RELP-over-TLS clients to show a certificate from the "
                  "authorities in FILE"},
        {"--cert", certFile,
         client ? "With --tls: client certificate FILE (PEM), with --key"
                : "The TLS ports' certificate FILE (PEM)"},
        {"--key", keyFile,
         client ? "With --tls: private key FILE (PEM) of --cert"
                : "The private key FILE (PEM) of --cert"},
    };
    for (const auto& option : options)
        app.add_option(option.name, option.path, option.help)
            ->type_name("FILE")
            ->check(CLI::ExistingFile);
}

}  // namespace lumbrelle::cli
