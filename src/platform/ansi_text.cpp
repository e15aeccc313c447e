#include "platform/ansi_text.h"

#include <locale.h>

#include <cstring>
#include <cwchar>

namespace lumbrelle::platform {

namespace {

locale_t UserLocale(int mask) {
    locale_t loc = ::newlocale(mask, "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) loc = ::newlocale(mask, "C", static_cast<locale_t>(0));
    return loc;
}

// Switches the calling thread to a locale for as long as it lives.
class ThreadLocale {
public:
    explicit ThreadLocale(locale_t loc) : previous_(::uselocale(loc)) {}
    ~ThreadLocale() { ::uselocale(previous_); }
    ThreadLocale(const ThreadLocale&) = delete;
    ThreadLocale& operator=(const ThreadLocale&) = delete;

private:
    locale_t previous_;
};

}  // namespace

std::size_t LastCharacterStart(std::string_view text) {
    // Read at every call: the probes run once, and rarely on long texts.
    const locale_t ctype = UserLocale(LC_CTYPE_MASK);
    std::size_t last = 0;
    {
        // Multi-byte encodings can only be walked from the front: a trailing
        // byte of one character may look like a character of its own.
        ThreadLocale scope(ctype);
        std::mbstate_t state{};
        std::size_t pos = 0;
        while (pos < text.size()) {
            last = pos;
            const std::size_t n = std::mbrlen(text.data() + pos, text.size() - pos, &state);
            if (n == 0 || n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
                state = std::mbstate_t{};
                pos += 1;
            } else {
                pos += n;
            }
        }
    }
    ::freelocale(ctype);
    return last;
}

int CompareAnsiText(const std::string& a, const std::string& b) {
    static const locale_t collate = UserLocale(LC_COLLATE_MASK);
    return ::strcoll_l(a.c_str(), b.c_str(), collate);
}

}  // namespace lumbrelle::platform
