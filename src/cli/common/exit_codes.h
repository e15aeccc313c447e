#pragma once

namespace lumbrelle::cli {

/// What the headless programs return, so scripts can tell the cases apart.
inline constexpr int kExitOk = 0;
/// Something the program tried failed (a message not sent, a receiver gone),
/// or, for the listener, what --expect asked for did not arrive.
inline constexpr int kExitFailed = 1;
/// The command line was wrong; the message names the option.
inline constexpr int kExitUsage = 2;
/// The listener could not run: a port in use, a certificate that does not
/// load, an input it cannot read, an output it cannot write.
inline constexpr int kExitCannotRun = 3;
/// Ended by a signal: 128 + its number, as shells report it (130 for Ctrl-C).
inline constexpr int kExitSignalBase = 128;

}  // namespace lumbrelle::cli
