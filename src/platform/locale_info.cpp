#include "platform/locale_info.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <ctime>
#include <utility>

namespace lumbrelle::platform {

namespace {

struct LocaleRow {
    std::string_view name;
    std::uint32_t lcid;
};

// Language + territory as the C library names them, and their Windows
// identifiers. The first row of a language is its default for a bare
// language name.
constexpr LocaleRow kLocales[] = {
    {"C", 0x007F},     {"POSIX", 0x007F}, {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09},
    {"en_CA", 0x1009}, {"en_NZ", 0x1409}, {"en_IE", 0x1809}, {"en_ZA", 0x1C09}, {"en_IN", 0x4009},
    {"de_DE", 0x0407}, {"de_CH", 0x0807}, {"de_AT", 0x0C07}, {"de_LU", 0x1007}, {"fr_FR", 0x040C},
    {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C}, {"es_ES", 0x0C0A}, {"es_MX", 0x080A},
    {"es_AR", 0x2C0A}, {"it_IT", 0x0410}, {"it_CH", 0x0810}, {"pt_BR", 0x0416}, {"pt_PT", 0x0816},
    {"nl_NL", 0x0413}, {"nl_BE", 0x0813}, {"da_DK", 0x0406}, {"sv_SE", 0x041D}, {"nb_NO", 0x0414},
    {"nn_NO", 0x0814}, {"fi_FI", 0x040B}, {"is_IS", 0x040F}, {"pl_PL", 0x0415}, {"cs_CZ", 0x0405},
    {"sk_SK", 0x041B}, {"sl_SI", 0x0424}, {"hr_HR", 0x041A}, {"hu_HU", 0x040E}, {"ro_RO", 0x0418},
    {"bg_BG", 0x0402}, {"ru_RU", 0x0419}, {"uk_UA", 0x0422}, {"el_GR", 0x0408}, {"tr_TR", 0x041F},
    {"he_IL", 0x040D}, {"ar_SA", 0x0401}, {"et_EE", 0x0425}, {"lv_LV", 0x0426}, {"lt_LT", 0x0427},
    {"ja_JP", 0x0411}, {"ko_KR", 0x0412}, {"zh_CN", 0x0804}, {"zh_TW", 0x0404}, {"zh_HK", 0x0C04},
    {"zh_SG", 0x1004}, {"th_TH", 0x041E}, {"vi_VN", 0x042A}, {"id_ID", 0x0421}, {"hi_IN", 0x0439},
};

constexpr std::uint32_t kInvariant = 0x007F;

// The user's locale for one category, falling back to C when the environment
// names a locale that is not installed. Owned for the whole run.
locale_t UserLocale(int mask) {
    locale_t loc = ::newlocale(mask, "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) loc = ::newlocale(mask, "C", static_cast<locale_t>(0));
    return loc;
}

std::string Format(const LocalDateTime& t, const char* format) {
    // Read at every call: the log formats a handful of times per run.
    const locale_t loc = UserLocale(LC_TIME_MASK);
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    tm.tm_isdst = -1;
    std::mktime(&tm);  // fills in the weekday some formats show
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    char buffer[128];
    const size_t n = ::strftime_l(buffer, sizeof buffer, format, &tm, loc);
    ::freelocale(loc);
    return std::string(buffer, n);
}

}  // namespace

std::uint32_t LocaleIdForName(std::string_view name) {
    const size_t cut = name.find_first_of(".@");
    if (cut != std::string_view::npos) name = name.substr(0, cut);
    if (name.empty()) return kInvariant;
    for (const LocaleRow& row : kLocales) {
        if (row.name == name) return row.lcid;
    }
    const std::string_view language = name.substr(0, name.find('_'));
    for (const LocaleRow& row : kLocales) {
        if (row.name.substr(0, row.name.find('_')) == language) return row.lcid;
    }
    return kInvariant;
}

std::uint32_t ThreadLocaleId() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) return LocaleIdForName(value);
    }
    return kInvariant;
}

std::string DecimalSeparator() {
    const locale_t loc = UserLocale(LC_NUMERIC_MASK);
    const char* radix = ::nl_langinfo_l(RADIXCHAR, loc);
    std::string separator = radix && *radix ? std::string(radix) : std::string(".");
    ::freelocale(loc);
    return separator;
}

std::string FormatShortDate(const LocalDateTime& t) {
    return Format(t, "%x");
}
std::string FormatLongTime(const LocalDateTime& t) {
    return Format(t, "%X");
}

}  // namespace lumbrelle::platform
