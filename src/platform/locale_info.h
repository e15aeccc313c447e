#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/local_clock.h"

// The user's locale as the program reads it: its Windows locale identifier,
// its decimal separator and its date and time formats. A Windows build asks
// GetThreadLocale and the locale settings; here the locale named by LC_ALL,
// LC_MESSAGES or LANG (the first that is set) is looked up in a table of
// common locales, and the C library's locale data gives the formats.

namespace lumbrelle::platform {

// The identifier of the user's locale; 0x007F (invariant) for C/POSIX and
// for locales the table does not know.
std::uint32_t ThreadLocaleId();

// The identifier for a locale name such as "de_DE.UTF-8@euro" ("de_DE" is
// looked up, then the language "de" alone).
std::uint32_t LocaleIdForName(std::string_view localeName);

// The user's decimal separator (LC_NUMERIC), "." when it cannot be read.
std::string DecimalSeparator();

// `t` in the user's date format (LC_TIME "%x") and time format ("%X").
std::string FormatShortDate(const LocalDateTime& t);
std::string FormatLongTime(const LocalDateTime& t);

}  // namespace lumbrelle::platform
