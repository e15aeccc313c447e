#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// Read-only access to the platform's settings store, in the registry's terms:
// three roots, keys of levels joined by "/", named text values.
//
// On this platform the store is a set of INI files read with QSettings:
//   CurrentUser   "Software/<org>/<app>/<group>"  -> $XDG_CONFIG_HOME/<org>/<app>.conf
//                                                    (default ~/.config), section <group>
//   LocalMachine  the same key                     -> <dir>/<org>/<app>.conf for the first
//                                                    dir of $XDG_CONFIG_DIRS (default
//                                                    /etc/xdg) that has the file
//   ClassesRoot   any key                          -> <dir>/classes.conf, same dirs
// The environment is read at every call, so tests point the variables at temp
// folders. Keys and value names are case-sensitive; the unnamed default value
// of a key is the value "Default". A "\" in a hand-written value is an escape
// character of the INI format: write paths with "/".

namespace lumbrelle::platform {

enum class RegistryRoot { CurrentUser, LocalMachine, ClassesRoot };

// The store exists but cannot be read, or the value is not a single text.
class RegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The text value `valueName` ("" for the key's default value) of `keyPath`
// under `root`; nullopt when the key or the value does not exist. Throws
// RegistryError as described above.
std::optional<std::string> ReadRegistryText(RegistryRoot root, std::string_view keyPath,
                                            std::string_view valueName);

// The file that holds `keyPath` under `root` and the section (group) in it;
// the file is the one a read would use (for LocalMachine and ClassesRoot,
// the first configuration folder when no folder has the file yet). Empty
// file when the key cannot be stored for that root.
struct RegistryLocation {
    std::string file;
    std::string group;
};
RegistryLocation LocateRegistryKey(RegistryRoot root, std::string_view keyPath);

}  // namespace lumbrelle::platform
