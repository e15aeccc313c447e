#include "app/startup.h"

#include "app/hh_funcs.h"
#include "help/hh.h"

namespace lumbrelle {

namespace {
bool g_started = false;
}  // namespace

void StartModules() {
    if (g_started) return;
    g_started = true;
    // The catalogue needs nothing: its entries are compile-time constants.
    StartHelpBinding();
    // Last: the probes report on the viewer the binding has just loaded.
    ProbeEnvironment();
}

void StopModules() {
    if (!g_started) return;
    FinalizeDiagnostics();
    StopHelpBinding();
    g_started = false;
}

}  // namespace lumbrelle
