#pragma once

// The errors of the headless programs: what was being done, then the
// system's own words for why it failed, so the same fault reads the same on
// every transport ("connect to 127.0.0.1:1: Connection refused"). The
// window does not use these; it keeps its own texts (net/stack).

#include <string>
#include <system_error>

namespace lumbrelle {

/// Error codes of getaddrinfo (EAI_*), worded by gai_strerror.
const std::error_category& ResolverCategory() noexcept;

/// An error code for a getaddrinfo result: EAI_SYSTEM becomes the errno it
/// stands for (saved by the caller right after the call).
std::error_code ResolverError(int eaiCode, int savedErrno);

/// A network operation failed. what() is "<context>: <reason>"; context
/// names what was being done and to what ("connect to 127.0.0.1:514",
/// "no-such.invalid", "--tcp 127.0.0.1:41735"), reason is the system's text
/// for code. Callers that add a reason of their own (a TLS alert, a RELP
/// refusal) append it after the same words.
class NetError : public std::system_error {
public:
    NetError(std::error_code code, const std::string& context);
    NetError(std::error_code code, const std::string& context, const std::string& detail);
    /// From an errno value.
    NetError(int errnoValue, const std::string& context)
        : NetError(std::error_code(errnoValue, std::generic_category()), context) {}
    NetError(int errnoValue, const std::string& context, const std::string& detail)
        : NetError(std::error_code(errnoValue, std::generic_category()), context, detail) {}

    const char* what() const noexcept override { return text_.c_str(); }
    const std::string& context() const noexcept { return context_; }
    /// The stop source ended the wait (ECANCELED).
    bool Stopped() const noexcept { return code() == std::errc::operation_canceled; }

private:
    std::string context_;
    std::string text_;
};

/// A host name that does not resolve, or resolves to no usable address.
class ResolveError : public NetError {
public:
    using NetError::NetError;
};

/// A connection that could not be made: refused, unreachable, timed out
/// (ETIMEDOUT), or given up because a stop was requested (ECANCELED).
class ConnectError : public NetError {
public:
    using NetError::NetError;
};

}  // namespace lumbrelle
