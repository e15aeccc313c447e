#pragma once

#include <array>
#include <cerrno>
#include <string_view>

#include "net/stack.h"

namespace lumbrelle {

/// One Windows Sockets error the layer reports: its code, the Linux errno of
/// the same meaning (0 when Linux has none), and the text users of the
/// program know it by.
struct SocketErrorRow {
    int code;
    int err;
    std::string_view text;
};

/// Every error that has a text, in code order. Adding an error is adding a
/// row here. 10035 keeps its trailing blank and 10066 has no final period,
/// as the texts have always read.
inline constexpr std::array kSocketErrors{
    SocketErrorRow{wsa::kEINTR, EINTR, "Interrupted system call."},
    SocketErrorRow{wsa::kEBADF, EBADF, "Bad file number."},
    SocketErrorRow{wsa::kEACCES, EACCES, "Access denied."},
    SocketErrorRow{wsa::kEFAULT, EFAULT, "Bad address."},
    SocketErrorRow{wsa::kEINVAL, EINVAL, "Invalid argument."},
    SocketErrorRow{wsa::kEMFILE, EMFILE, "Too many open files."},
    // EWOULDBLOCK is EAGAIN on Linux.
    SocketErrorRow{wsa::kEWOULDBLOCK, EAGAIN, "Operation would block. "},
    SocketErrorRow{wsa::kEINPROGRESS, EINPROGRESS, "Operation now in progress."},
    SocketErrorRow{wsa::kEALREADY, EALREADY, "Operation already in progress."},
    SocketErrorRow{wsa::kENOTSOCK, ENOTSOCK, "Socket operation on non-socket."},
    SocketErrorRow{wsa::kEDESTADDRREQ, EDESTADDRREQ, "Destination address required."},
    SocketErrorRow{wsa::kEMSGSIZE, EMSGSIZE, "Message too long."},
    SocketErrorRow{wsa::kEPROTOTYPE, EPROTOTYPE, "Protocol wrong type for socket."},
    SocketErrorRow{wsa::kENOPROTOOPT, ENOPROTOOPT, "Bad protocol option."},
    SocketErrorRow{wsa::kEPROTONOSUPPORT, EPROTONOSUPPORT, "Protocol not supported."},
    SocketErrorRow{wsa::kESOCKTNOSUPPORT, ESOCKTNOSUPPORT, "Socket type not supported."},
    // ENOTSUP is EOPNOTSUPP on Linux.
    SocketErrorRow{wsa::kEOPNOTSUPP, EOPNOTSUPP, "Operation not supported on socket."},
    SocketErrorRow{wsa::kEPFNOSUPPORT, EPFNOSUPPORT, "Protocol family not supported."},
    SocketErrorRow{wsa::kEAFNOSUPPORT, EAFNOSUPPORT,
                   "Address family not supported by protocol family."},
    SocketErrorRow{wsa::kEADDRINUSE, EADDRINUSE, "Address already in use."},
    SocketErrorRow{wsa::kEADDRNOTAVAIL, EADDRNOTAVAIL, "Cannot assign requested address."},
    SocketErrorRow{wsa::kENETDOWN, ENETDOWN, "Network is down."},
    SocketErrorRow{wsa::kENETUNREACH, ENETUNREACH, "Network is unreachable."},
    SocketErrorRow{wsa::kENETRESET, ENETRESET, "Net dropped connection or reset."},
    SocketErrorRow{wsa::kECONNABORTED, ECONNABORTED, "Software caused connection abort."},
    SocketErrorRow{wsa::kECONNRESET, ECONNRESET, "Connection reset by peer."},
    SocketErrorRow{wsa::kENOBUFS, ENOBUFS, "No buffer space available."},
    SocketErrorRow{wsa::kEISCONN, EISCONN, "Socket is already connected."},
    SocketErrorRow{wsa::kENOTCONN, ENOTCONN, "Socket is not connected."},
    SocketErrorRow{wsa::kESHUTDOWN, ESHUTDOWN, "Cannot send or receive after socket is closed."},
    SocketErrorRow{wsa::kETOOMANYREFS, ETOOMANYREFS, "Too many references, cannot splice."},
    SocketErrorRow{wsa::kETIMEDOUT, ETIMEDOUT, "Connection timed out."},
    SocketErrorRow{wsa::kECONNREFUSED, ECONNREFUSED, "Connection refused."},
    SocketErrorRow{wsa::kELOOP, ELOOP, "Too many levels of symbolic links."},
    SocketErrorRow{wsa::kENAMETOOLONG, ENAMETOOLONG, "File name too long."},
    SocketErrorRow{wsa::kEHOSTDOWN, EHOSTDOWN, "Host is down."},
    SocketErrorRow{wsa::kEHOSTUNREACH, EHOSTUNREACH, "No route to host."},
    SocketErrorRow{wsa::kENOTEMPTY, ENOTEMPTY, "Directory not empty"},
    // A resolver result, not an errno.
    SocketErrorRow{wsa::kHOST_NOT_FOUND, 0, "Host not found."},
};

/// An errno that Linux reports where Windows reports one of the codes above.
struct ErrnoAlias {
    int err;
    int code;
};

inline constexpr std::array kErrnoAliases{
    ErrnoAlias{EPERM, wsa::kEACCES},
    ErrnoAlias{ENFILE, wsa::kEMFILE},
    // Writing to a connection the peer has already closed: Linux says EPIPE
    // where Windows reports a reset.
    ErrnoAlias{EPIPE, wsa::kECONNRESET},
    ErrnoAlias{ENOMEM, wsa::kENOBUFS},
};

/// The text of a code; empty for a code without a row.
constexpr std::string_view SocketErrorDescription(int code) {
    for (const SocketErrorRow& row : kSocketErrors)
        if (row.code == code) return row.text;
    return {};
}

/// The code of an errno value: its row, else its alias, else the value
/// itself unchanged.
constexpr int WsaCodeForErrno(int err) {
    if (err == 0) return 0;
    for (const SocketErrorRow& row : kSocketErrors)
        if (row.err == err) return row.code;
    for (const ErrnoAlias& alias : kErrnoAliases)
        if (alias.err == err) return alias.code;
    return err;
}

}  // namespace lumbrelle
