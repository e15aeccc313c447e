/*
 * Maps a registry-style root and "/"-separated key path to an INI file and a group in it, then
 * reads one text value from that file with QSettings. LocateRegistryKey splits the key into levels
 * and picks the file from the XDG configuration folders. ClassesRoot always uses classes.conf, and
 * the other roots need a "Software/<org>/<app>" prefix. Levels beyond that prefix become the
 * group. ReadRegistryText returns nullopt when the key cannot be mapped, the file is absent or the
 * value is missing, and throws RegistryError when the file cannot be read or the value is not
 * text.
 */
#include "platform/registry.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include <QSettings>
#include <QString>
#include <QVariant>

namespace lumbrelle::platform {

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// XDG base directories: relative entries are invalid and ignored.
std::string UserConfigDir() {
    std::string home = Env("XDG_CONFIG_HOME");
    if (!home.empty() && home.front() == '/') return home;
    const std::string userHome = Env("HOME");
    // With HOME unset this yields "/.config" at the root.
    return (userHome.empty() ? std::string() : userHome) + "/.config";
}

std::vector<std::string> SystemConfigDirs() {
    std::vector<std::string> dirs;
    const std::string list = Env("XDG_CONFIG_DIRS");
    size_t start = 0;
    // Splitting on ":" also produces empty entries and relative ones, which are dropped. For
    // example, "/a::b:/c" keeps only "/a" and "/c".
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string dir = list.substr(start, end - start);
        if (!dir.empty() && dir.front() == '/') dirs.push_back(dir);
        start = end + 1;
    }
    // Guarantees a non-empty list, which FirstExisting relies on when it takes front().
    if (dirs.empty()) dirs.push_back("/etc/xdg");
    return dirs;
}

std::string FirstExisting(const std::vector<std::string>& dirs, const std::string& relative) {
    for (const std::string& dir : dirs) {
        std::error_code ec;
        if (std::filesystem::exists(dir + "/" + relative, ec)) return dir + "/" + relative;
    }
    // When no folder has the file, the first folder's path is still returned. The read then finds
    // the file absent and answers nullopt.
    return dirs.front() + "/" + relative;
}

std::vector<std::string> SplitKey(std::string_view keyPath) {
    std::vector<std::string> levels;
    size_t start = 0;
    while (start <= keyPath.size()) {
        size_t end = keyPath.find('/', start);
        if (end == std::string_view::npos) end = keyPath.size();
        // Leading, doubled or trailing slashes leave no empty level: "/Software//Org/App/" gives
        // Software, Org, App.
        if (end > start) levels.emplace_back(keyPath.substr(start, end - start));
        start = end + 1;
    }
    return levels;
}

std::string Join(const std::vector<std::string>& levels, size_t from) {
    std::string out;
    for (size_t i = from; i < levels.size(); ++i) {
        if (!out.empty()) out += '/';
        out += levels[i];
    }
    return out;
}

}  // namespace

RegistryLocation LocateRegistryKey(RegistryRoot root, std::string_view keyPath) {
    const std::vector<std::string> levels = SplitKey(keyPath);
    if (root == RegistryRoot::ClassesRoot) {
        return {FirstExisting(SystemConfigDirs(), "classes.conf"), Join(levels, 0)};
    }
    // Application settings live in "Software/<organisation>/<application>/...".
    if (levels.size() < 3 || levels[0] != "Software") return {};
    const std::string relative = levels[1] + "/" + levels[2] + ".conf";
    const std::string file = root == RegistryRoot::CurrentUser
                                 ? UserConfigDir() + "/" + relative
                                 : FirstExisting(SystemConfigDirs(), relative);
    return {file, Join(levels, 3)};
}

std::optional<std::string> ReadRegistryText(RegistryRoot root, std::string_view keyPath,
                                            std::string_view valueName) {
    const RegistryLocation where = LocateRegistryKey(root, keyPath);
    if (where.file.empty()) return std::nullopt;
    std::error_code ec;
    // A missing file means the key does not exist, so it is not an error.
    if (!std::filesystem::exists(where.file, ec)) return std::nullopt;

    QSettings store(QString::fromStdString(where.file), QSettings::IniFormat);
    // Qt would otherwise also look in a system-wide fallback file.
    store.setFallbacksEnabled(false);
    if (store.status() != QSettings::NoError) {
        throw RegistryError("Settings file cannot be read: " + where.file);
    }
    if (!where.group.empty()) store.beginGroup(QString::fromStdString(where.group));
    // An empty value name selects the key's default value, stored as "Default".
    const QString name =
        valueName.empty() ? QStringLiteral("Default") : QString::fromUtf8(valueName);
    if (!store.contains(name)) return std::nullopt;
    const QVariant value = store.value(name);
    // An unquoted comma makes a list, "@ByteArray(...)" a byte array: neither
    // is a text value.
    if (value.typeId() != QMetaType::QString) {
        throw RegistryError("Settings value is not a text: " + std::string(valueName));
    }
    return value.toString().toStdString();
}

}  // namespace lumbrelle::platform
