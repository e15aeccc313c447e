#include "cli/common/stop_signals.h"

#include <unistd.h>

#include <csignal>

namespace lumbrelle::cli {

namespace {

volatile std::sig_atomic_t g_stopSignal = 0;
// Written with an atomic store in the handlers; librelp only reads it.
int g_stopPressing = 0;

void OnStopSignal(int signal) {
    if (g_stopSignal != 0) {
        // A second Ctrl-C: the user will not wait for the grace.
        __atomic_store_n(&g_stopPressing, 1, __ATOMIC_RELAXED);
    } else {
        // alarm is async-signal-safe; its SIGALRM ends the grace.
        ::alarm(kStopGraceSeconds);
    }
    g_stopSignal = signal;
}

void OnGraceOver(int) {
    __atomic_store_n(&g_stopPressing, 1, __ATOMIC_RELAXED);
}

}  // namespace

void InstallStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked wait returns EINTR
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // librelp waits in poll for up to its whole time-out and looks at its
    // shutdown flag only when the poll returns: this signal makes it return.
    action.sa_handler = OnGraceOver;
    sigaction(SIGALRM, &action, nullptr);
}

int StopSignal() {
    return g_stopSignal;
}

int* StopPressingFlag() {
    return &g_stopPressing;
}

void ClearStopSignal() {
    ::alarm(0);
    g_stopSignal = 0;
    __atomic_store_n(&g_stopPressing, 0, __ATOMIC_RELAXED);
}

}  // namespace lumbrelle::cli
