#pragma once

#include <string>

// The operating system's name and version. A Windows build answers from
// GetVersionEx; here uname() gives the system name, the release
// ("6.1.0-18-amd64": major 6, minor 1, build 0) and the version string,
// which takes the place of the service-pack text.

namespace lumbrelle::platform {

struct OsVersionInfo {
    std::string systemName;
    int major = 0;
    int minor = 0;
    int build = 0;
    std::string servicePack;  // "No Service Pack" when the system reports none
};

OsVersionInfo ReadOsVersion();

// The leading numbers of a release text; missing or unreadable ones are 0.
void ParseRelease(const std::string& release, int& major, int& minor, int& build);

}  // namespace lumbrelle::platform
