/*
 * Wraps one librelp engine and turns its error callbacks into text. The constructor makes the
 * engine, silences its debug output, requires the syslog command, routes errors to OnError and
 * OnGenericError, and selects OpenSSL when TLS is asked for. librelp calls OnError with the handle
 * as its user pointer: the report is trimmed, worded for a client or a listener, passed to
 * onReport and stored under mutex_. Generic errors carry no user pointer and go into one
 * process-wide string that every engine shares. LastError prefers the engine's own report over
 * that shared one, and ClearError empties both.
 */
#include "relp/relp_engine.h"

#include <cctype>
#include <string_view>

#include "common/exceptions.h"
#include "common/sigpipe_guard.h"

namespace lumbrelle::relp_detail {

namespace {

// The debug-print sink discards everything; it must still be a real function because librelp calls
// it whether or not debugging is on.
void Quiet(char*, ...) {}

// librelp's generic errors carry no user pointer; they are rare (TLS set-up)
// and kept for whichever engine asks next.
std::mutex genericMutex;
// Guarded by genericMutex and shared by all engines, so one engine's ClearError also empties what
// another engine would have read.
std::string genericError;

}  // namespace

// Any code without its own case still gets words: the default branch gives "librelp error"
// followed by the code's number.
std::string CodeText(relpRetVal code) {
    switch (code) {
        case RELP_RET_OK:
            return "no error";
        case RELP_RET_SESSION_BROKEN:
            return "the session broke (the receiver went away)";
        case RELP_RET_SESSION_CLOSED:
            return "the receiver closed the session";
        case RELP_RET_TIMED_OUT:
            return "timed out waiting for the receiver";
        case RELP_RET_IO_ERR:
            return "the connection failed (refused, or the receiver went away)";
        case RELP_RET_INVALID_PORT:
            return "invalid port";
        case RELP_RET_COULD_NOT_BIND:
            return "could not bind the port (in use?)";
        case RELP_RET_DATA_TOO_LONG:
            return "the message is longer than the receiver takes";
        case RELP_RET_RQD_FEAT_MISSING:
        // Both codes mean the same thing to a sender here, which is that the session cannot carry
        // syslog.
        case RELP_RET_INCOMPAT_OFFERS:
            return "the receiver does not offer the syslog command";
        case RELP_RET_ERR_TLS_SETUP:
            return "TLS set-up or handshake failed";
        case RELP_RET_ERR_TLS_HANDS:
            return "the TLS handshake failed";
        case RELP_RET_ERR_TLS:
            return "TLS error";
        case RELP_RET_AUTH_ERR_NAME:
            return "the receiver's certificate does not name it";
        case RELP_RET_AUTH_NO_CERT:
            return "the peer presented no certificate";
        case RELP_RET_AUTH_CERT_INVL:
            return "the peer's certificate did not pass validation";
        case RELP_RET_ERR_NO_TLS:
            return "librelp was built without TLS";
        default:
            return "librelp error " + std::to_string(code);
    }
}

// Only the four codes whose wording names the peer differ; every other code, TLS and
// authentication included, reads as it does for a client.
std::string ListenerCodeText(relpRetVal code) {
    switch (code) {
        case RELP_RET_SESSION_BROKEN:
            return "the session broke (the sender went away)";
        case RELP_RET_SESSION_CLOSED:
            return "the sender closed the session";
        case RELP_RET_TIMED_OUT:
            return "timed out waiting for the sender";
        case RELP_RET_IO_ERR:
            return "the connection failed (the sender went away)";
        default:
            return CodeText(code);
    }
}

EngineHandle::EngineHandle(bool tls) {
    // If construction fails, nothing has been built yet, so there is nothing to destroy before
    // throwing.
    if (relpEngineConstruct(&engine_) != RELP_RET_OK) {
        throw RelpError("cannot set up librelp");
    }
    // Before any client or listener exists: their constructors print.
    relpEngineSetDbgprint(engine_, Quiet);
    relpEngineSetEnableCmd(engine_, reinterpret_cast<unsigned char*>(const_cast<char*>("syslog")),
                           eRelpCmdState_Required);
    // Authentication errors use the same handler, so certificate and name failures also become
    // this handle's LastError.
    relpEngineSetOnErr(engine_, &EngineHandle::OnError);
    relpEngineSetOnAuthErr(engine_, &EngineHandle::OnError);
    relpEngineSetOnGenericErr(engine_, &EngineHandle::OnGenericError);
    relpEngineSetDnsLookupMode(engine_, 0);
    if (tls) {
        const relpRetVal set = relpEngineSetTLSLibByName(engine_, "openssl");
        if (set != RELP_RET_OK) {
            // A throwing constructor never runs the destructor, so the engine made above is
            // destroyed here.
            relpEngineDestruct(&engine_);
            throw RelpError("librelp cannot use OpenSSL for TLS: " + CodeText(set));
        }
    }
}

EngineHandle::~EngineHandle() {
    // A server engine says goodbye to each client it still has.
    SigpipeGuard quiet;
    if (engine_ != nullptr) relpEngineDestruct(&engine_);
}

void EngineHandle::OnError(void* user, char* objinfo, char* message, relpRetVal code) {
    auto* self = static_cast<EngineHandle*>(user);
    // Without a user pointer there is no handle to store into, so the report is dropped.
    if (self == nullptr) return;
    // OpenSSL's error stack comes with its line end and blanks.
    std::string_view said = message != nullptr ? message : "";
    // "bad cert\n  " becomes "bad cert". The cast to unsigned char keeps isspace defined for bytes
    // above 127.
    while (!said.empty() && std::isspace(static_cast<unsigned char>(said.back())))
        said.remove_suffix(1);
    // The text takes the form "objinfo: message (words for the code)", with empty parts wherever
    // librelp passed null.
    std::string text = std::string(objinfo != nullptr ? objinfo : "") + ": " + std::string(said) +
                       " (" + (self->listening ? ListenerCodeText(code) : CodeText(code)) + ")";
    // The callback runs before the lock is taken, so it never runs while mutex_ is held, and a
    // LastError call made from inside it still sees the previous report.
    if (self->onReport) self->onReport(text);
    std::lock_guard lock(self->mutex_);
    self->lastError_ = std::move(text);
}

// The message is stored untrimmed, and each new generic report replaces the last one for all
// engines.
void EngineHandle::OnGenericError(char* objinfo, char* message, relpRetVal code) {
    std::lock_guard lock(genericMutex);
    genericError = std::string(objinfo != nullptr ? objinfo : "") + ": " +
                   (message != nullptr ? message : "") + " (" + CodeText(code) + ")";
}

std::string EngineHandle::LastError() const {
    {
        std::lock_guard lock(mutex_);
        // The engine's own report wins. The two locks are taken one after the other and never held
        // together.
        if (!lastError_.empty()) return lastError_;
    }
    std::lock_guard lock(genericMutex);
    return genericError;
}

void EngineHandle::SetError(const std::string& text) {
    std::lock_guard lock(mutex_);
    lastError_ = text;
}

void EngineHandle::ClearError() {
    {
        std::lock_guard lock(mutex_);
        lastError_.clear();
    }
    std::lock_guard lock(genericMutex);
    genericError.clear();
}

}  // namespace lumbrelle::relp_detail
