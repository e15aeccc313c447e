/*
 * Fills OsVersionInfo from uname(): the system name as reported, the release's leading
 * dot-separated numbers via ParseRelease, and the version string as service-pack text, with "No
 * Service Pack" when uname fails or the version is empty.
 */
#include "platform/os_version.h"

#include <sys/utsname.h>

#include <cctype>
#include <climits>

namespace lumbrelle::platform {

void ParseRelease(const std::string& release, int& major, int& minor, int& build) {
    int* parts[] = {&major, &minor, &build};
    for (int* p : parts) *p = 0;
    size_t pos = 0;
    for (int* p : parts) {
        if (pos >= release.size() || !std::isdigit(static_cast<unsigned char>(release[pos]))) {
            return;
        }
        long long value = 0;
        while (pos < release.size() && std::isdigit(static_cast<unsigned char>(release[pos]))) {
            value = value * 10 + (release[pos] - '0');
            // Clamps at INT_MAX rather than overflowing; further digits are still consumed.
            if (value > INT_MAX) value = INT_MAX;
            ++pos;
        }
        *p = static_cast<int>(value);
        // Anything but a dot ends parsing, so "5" leaves minor and build at 0.
        if (pos >= release.size() || release[pos] != '.') return;
        ++pos;
    }
}

OsVersionInfo ReadOsVersion() {
    OsVersionInfo info;
    struct utsname names {};
    if (::uname(&names) != 0) {
        info.servicePack = "No Service Pack";
        return info;
    }
    info.systemName = names.sysname;
    ParseRelease(names.release, info.major, info.minor, info.build);
    info.servicePack = names.version[0] ? std::string(names.version) : "No Service Pack";
    return info;
}

}  // namespace lumbrelle::platform
