#pragma once

// The program's module start-up and shutdown, in a fixed order rather than
// through static initialisers, whose order across files C++ does not fix.

namespace lumbrelle {

// Call first thing in main(): the catalogue (compile-time constants, already
// in place), then the help binding loads the viewer module, then the
// environment probes run and the diagnostic log is created (it writes its
// report when the debug switch is on). Runs once; later calls do nothing.
void StartModules();

// Call last thing in main(), in reverse order: the diagnostic log is freed
// (its file is not touched), then the viewer module is unloaded. Does
// nothing when StartModules() has not run; StartModules() may run again after.
void StopModules();

}  // namespace lumbrelle
