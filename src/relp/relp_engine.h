#pragma once

// librelp seen only by this library's sources. Its header uses size_t
// without including what defines it, and declares C functions without
// saying so to C++.
#include <stddef.h>
extern "C" {
#include <librelp.h>
}

#include <functional>
#include <mutex>
#include <string>

namespace lumbrelle::relp_detail {

/// One librelp engine with its error reports kept as text. librelp calls
/// its debug-print function unconditionally (a null one crashes), so a
/// silent one is set before anything else.
class EngineHandle {
public:
    /// Throws RelpError when librelp cannot make an engine or select
    /// OpenSSL for TLS.
    explicit EngineHandle(bool tls);
    ~EngineHandle();
    EngineHandle(const EngineHandle&) = delete;
    EngineHandle& operator=(const EngineHandle&) = delete;

    relpEngine_t* get() const { return engine_; }
    std::string LastError() const;
    void ClearError();
    /// Records a failure of our own, reported like librelp's.
    void SetError(const std::string& text);

    /// Told each error librelp reports for this engine, on librelp's thread.
    std::function<void(const std::string&)> onReport;

    /// A listening engine: its reports speak of the sender as the peer
    /// that went away, where a client's speak of the receiver.
    bool listening = false;

    /// The object that owns this engine. librelp hands callbacks one user
    /// pointer, the handle's; the owner is reached through it.
    void* owner = nullptr;

private:
    static void OnError(void* user, char* objinfo, char* message, relpRetVal code);
    static void OnGenericError(char* objinfo, char* message, relpRetVal code);

    relpEngine_t* engine_ = nullptr;
    mutable std::mutex mutex_;
    std::string lastError_;
};

/// Words for a librelp return code, as a sender meets it.
std::string CodeText(relpRetVal code);
/// The same, as a listener meets it: the peer is the sender.
std::string ListenerCodeText(relpRetVal code);

}  // namespace lumbrelle::relp_detail
