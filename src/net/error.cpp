#include "net/error.h"

#include <netdb.h>

namespace lumbrelle {

namespace {

class ResolverErrorCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "resolver"; }
    std::string message(int code) const override { return ::gai_strerror(code); }
};

std::string Join(const std::string& context, const std::string& reason) {
    return context.empty() ? reason : context + ": " + reason;
}

}  // namespace

const std::error_category& ResolverCategory() noexcept {
    static const ResolverErrorCategory category;
    return category;
}

std::error_code ResolverError(int eaiCode, int savedErrno) {
    if (eaiCode == EAI_SYSTEM && savedErrno != 0) return {savedErrno, std::generic_category()};
    return {eaiCode, ResolverCategory()};
}

// std::system_error words its what() its own way, which differs between
// standard libraries; the text is kept here so the words are exactly ours.
NetError::NetError(std::error_code code, const std::string& context)
    : std::system_error(code), context_(context), text_(Join(context, code.message())) {}

NetError::NetError(std::error_code code, const std::string& context, const std::string& detail)
    : std::system_error(code),
      context_(context),
      text_(Join(context, code.message()) + ": " + detail) {}

}  // namespace lumbrelle
