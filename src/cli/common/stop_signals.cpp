#include "cli/common/stop_signals.h"

#include <unistd.h>

#include <csignal>

namespace lumbrelle::cli {

namespace {

void OnStopSignal(int signal) {
    // alarm is async-signal-safe; its SIGALRM ends the grace.
    if (RequestStop(signal)) ::alarm(kStopGraceSeconds);
}

void OnGraceOver(int) {
    PressStop();
}

}  // namespace

void InstallStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked wait returns EINTR
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    action.sa_handler = OnGraceOver;
    sigaction(SIGALRM, &action, nullptr);
}

void ClearStopSignal() {
    ::alarm(0);
    ResetStop();
}

}  // namespace lumbrelle::cli
