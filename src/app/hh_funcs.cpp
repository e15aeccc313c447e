/*
 * Gathers start-up diagnostics. ProbeEnvironment fills the module-wide g_state from the process
 * facts: module and run folders, a writable log folder, the debug switch, and the help viewer and
 * browser component versions. It then creates the TDLogFile, whose constructor writes a report of
 * that state. Version texts come from each file's version note and are mapped to friendly names
 * through ordered threshold tables. Files in folders that others may write to are opened without
 * following links, and they are written only when they are plain files of ours with a single name.
 * FinalizeDiagnostics drops the log and resets the state, after which probing can run again.
 */
#include "app/hh_funcs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>

#include "common/local_clock.h"
#include "common/unique_fd.h"
#include "help/hh.h"
#include "platform/ansi_text.h"
#include "platform/command_line.h"
#include "platform/file_version.h"
#include "platform/folders.h"
#include "platform/locale_info.h"
#include "platform/module_loader.h"
#include "platform/os_version.h"

namespace lumbrelle {

namespace {

// Shared by every function here. ProbeEnvironment fills it once, and a set _LogFile is what marks
// it as filled.
HhFuncsState g_state;

constexpr char kDebugMarker[] = "/debug.debug";
constexpr char kBrowserComponent[] = "/Shdocvw.dll";
// Only the first 255 bytes of the joined command line go into the report.
constexpr size_t kActualCmdLineLimit = 255;

// Folders are held without trailing "/", so the root folder is the empty
// text (as the bare drive is elsewhere); paths are always joined with "/".
bool FolderExists(const std::string& folder) {
    struct stat st {};
    const std::string path = folder.empty() ? std::string("/") : folder;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Everything up to and including the last "/", and everything after it.
std::string FolderPart(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    // "/a/b.txt" gives "/a/", which DropTrailing turns into "/a". A path with no slash gives "",
    // the root folder's text.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NamePart(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The log and the scratch file live in folders others may write to (the
// temporary folder above all). A name there may have been planted as a link
// to one of our own files; only a plain file of ours with no other name is
// written to.
bool IsPrivatePlainFile(int fd) {
    struct stat st {};
    // fstat checks the file that was actually opened, not whatever the name points at by now.
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
           st.st_uid == ::geteuid();
}

UniqueFd OpenNoFollow(const std::string& path, int flags) {
    int fd;
    // Retried only on EINTR. Any other failure returns an empty UniqueFd, and O_NOFOLLOW makes a
    // symbolic link in the last component fail instead of being opened.
    do {
        // O_NONBLOCK: a FIFO planted under the name must not block start-up.
        fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    } while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        // Interrupted writes are retried. A zero-byte write counts as failure, so the loop cannot
        // spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The cast to unsigned char keeps bytes above 127 a valid argument for tolower.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::string Tab(const std::string& text) {
    return "\t" + text;
}

std::string LocaleIdText(unsigned value) {
    char buffer[16];
    // Four hex digits, zero-padded: 1033 gives "0x0409".
    std::snprintf(buffer, sizeof buffer, "0x%04X", value);
    return buffer;
}

std::vector<std::string> ParametersAfterProgram(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return {};
    // Drops the program name (element 0). An empty list stays empty instead of forming an invalid
    // range.
    return {arguments.begin() + 1, arguments.end()};
}

struct NameRow {
    FileVersionInfo version;
    bool strictlyNewer;  // ">" rather than ">="
    const char* name;
};

std::string FriendlyName(const FileVersionInfo& v, const std::vector<NameRow>& rows,
                         const char* otherwise) {
    // A version that could not be read (empty Text) gets no name at all, not the fallback.
    if (v.Text.empty()) return std::string();
    for (const NameRow& row : rows) {
        const int c = CompareVersions(v, row.version);
        // Rows run newest first, so the first row the version reaches names it. A strictly-newer
        // row matches only c == 1, so 5.2.3669.0 skips the "> 1.4a" row and lands on "1.4a", while
        // 5.2.3669.1 takes "> 1.4a".
        if (c == 1 || (c == 0 && !row.strictlyNewer)) return row.name;
    }
    return otherwise;
}

}  // namespace

// ---- Probes -------------------------------------------------------------

std::string DropTrailing(std::string S, char Ch) {
    while (!S.empty()) {
        // Ch is removed only when the last character starts at the last byte, so a multi-byte
        // character's final byte is never cut. For example, "/tmp//" becomes "/tmp" and "/"
        // becomes the empty root text.
        const size_t last = platform::LastCharacterStart(S);
        if (last != S.size() - 1 || S.back() != Ch) break;
        S.pop_back();
    }
    return S;
}

std::string RepeatChar(char c, int count) {
    // Zero or negative counts give an empty text rather than a huge size_t length.
    return count > 0 ? std::string(static_cast<size_t>(count), c) : std::string();
}

std::string YesNoText(bool flag) {
    return flag ? "YES" : "NO";
}

std::string SystemFolder() {
    return DropTrailing(platform::SystemDirectory(), '/');
}

std::string TempFolder() {
    const std::string temp = platform::TempPath();
    // A missing temporary folder falls back to the root, which DropTrailing turns into "".
    return DropTrailing(FolderExists(temp) ? temp : std::string("/"), '/');
}

bool CanWriteToFolder(std::string folder) {
    folder = DropTrailing(std::move(folder), '/');
    // The folder counts as writable only if this scratch name can be created, checked as ours and
    // removed again.
    const std::string path = folder + "/" + kScratchFileName;
    UniqueFd fd = OpenNoFollow(path, O_WRONLY | O_CREAT);
    if (!fd) return false;
    // Emptied only once we know it is a plain file of ours: truncating on
    // open would empty whatever a planted hard link points at.
    const bool ours = IsPrivatePlainFile(fd.get()) && ::ftruncate(fd.get(), 0) == 0;
    fd.reset();  // closed before the name goes
    if (!ours) return false;
    ::unlink(path.c_str());
    return true;
}

FileVersionInfo MakeVersion(std::uint16_t major, std::uint16_t minor, std::uint16_t release,
                            std::uint16_t build) {
    FileVersionInfo v{major, minor, release, build, {}};
    // Text always has four parts, such as "5.2.3669.0", so an empty Text reliably means that no
    // version was read.
    v.Text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release) +
             "." + std::to_string(build);
    return v;
}

FileVersionInfo ReadFileVersion(const std::string& path) {
    // A missing path or file, or a file without a readable version note, gives the default value
    // with empty Text.
    if (path.empty() || !FileExists(path)) return {};
    const std::optional<platform::FileVersion> note = platform::ReadFileVersionNote(path);
    if (!note) return {};
    return MakeVersion(note->major, note->minor, note->release, note->build);
}

std::string FileVersionText(const std::string& path) {
    return ReadFileVersion(path).Text;
}

int CompareVersions(const FileVersionInfo& a, const FileVersionInfo& b) {
    const std::uint16_t left[] = {a.Major, a.Minor, a.Release, a.Build};
    const std::uint16_t right[] = {b.Major, b.Minor, b.Release, b.Build};
    for (int i = 0; i < 4; ++i) {
        // Fields are compared major first. 6.0.2900.2180 against 6.0.2800.1106 first differs at
        // release, so the result is 1.
        if (left[i] != right[i]) return left[i] > right[i] ? 1 : -1;
    }
    return 0;
}

FileVersionInfo RewriteOldNumbering(FileVersionInfo v) {
    // Only 4.x versions with minor at most 70 and release 0 are renumbered, with the build moving
    // into the release slot. So 4.70.0.1300 becomes 4.70.1300.0 and then matches the 4.70.1300.0
    // row.
    if (v.Text.empty() || v.Major != 4 || v.Minor > 70 || v.Release != 0) return v;
    return MakeVersion(v.Major, v.Minor, v.Build, 0);
}

FileVersionInfo ReadIEVersion() {
    // kBrowserComponent starts with "/", and the system folder has had its trailing slash dropped,
    // so exactly one separator joins them.
    return RewriteOldNumbering(ReadFileVersion(SystemFolder() + kBrowserComponent));
}

std::string HHFriendlyNameFor(const FileVersionInfo& v) {
    // Built once on first use, in newest-first order, which the first-match search in FriendlyName
    // depends on. A version below every row gets "< 1.0".
    static const std::vector<NameRow> rows = {
        {MakeVersion(5, 2, 3669, 0), true, "> 1.4a"},  {MakeVersion(5, 2, 3669, 0), false, "1.4a"},
        {MakeVersion(5, 2, 3626, 0), false, "1.4"},    {MakeVersion(4, 74, 9273, 0), false, "1.33"},
        {MakeVersion(4, 74, 8857, 0), false, "1.32"},  {MakeVersion(4, 74, 8793, 0), false, "1.31"},
        {MakeVersion(4, 74, 8702, 0), false, "1.3"},   {MakeVersion(4, 73, 8561, 0), false, "1.22"},
        {MakeVersion(4, 73, 8474, 0), false, "1.21a"}, {MakeVersion(4, 73, 8412, 0), false, "1.21"},
        {MakeVersion(4, 73, 8252, 0), false, "1.2"},   {MakeVersion(4, 72, 8164, 0), false, "1.1b"},
        {MakeVersion(4, 72, 7325, 0), false, "1.1a"},  {MakeVersion(4, 72, 7323, 0), false, "1.1"},
        {MakeVersion(4, 72, 7290, 0), false, "1.0"},
    };
    return FriendlyName(v, rows, "< 1.0");
}

std::string IEFriendlyNameFor(const FileVersionInfo& v) {
    static const std::vector<NameRow> rows = {
        {MakeVersion(8, 0, 0, 0), true, "> Internet Explorer 8"},
        {MakeVersion(7, 0, 0, 0), true, "> Internet Explorer 7"},
        {MakeVersion(6, 0, 3790, 0), false, "Internet Explorer 6 (Windows Server 2003)"},
        {MakeVersion(6, 0, 3718, 0), false, "Internet Explorer 6 (Windows Server 2003 RC2)"},
        {MakeVersion(6, 0, 3663, 0), false, "Internet Explorer 6 (Windows Server 2003 RC1)"},
        {MakeVersion(6, 0, 2900, 2180), false, "Internet Explorer 6 (Windows XP SP2)"},
        {MakeVersion(6, 0, 2800, 1106), false, "Internet Explorer 6 SP1"},
        {MakeVersion(6, 0, 2712, 300), false, "Internet Explorer 6 (Windows XP + minor update)"},
        {MakeVersion(6, 0, 2600, 0), false, "Internet Explorer 6 (Windows XP)"},
        {MakeVersion(6, 0, 2479, 6), false, "Internet Explorer 6 Public Preview (Beta) Refresh"},
        {MakeVersion(6, 0, 2462, 0), false, "Internet Explorer 6 Public Preview (Beta)"},
        {MakeVersion(5, 50, 4807, 2300), false, "Internet Explorer 5.5 Service Pack 2"},
        {MakeVersion(5, 50, 4522, 1800), false, "Internet Explorer 5.5 Service Pack 1"},
        {MakeVersion(5, 50, 4308, 2900), false,
         "Internet Explorer 5.5 Advanced Security Privacy Beta"},
        {MakeVersion(5, 50, 4134, 600), false, "Internet Explorer 5.5"},
        {MakeVersion(5, 50, 4134, 100), false, "Internet Explorer 5.5 for Windows Me (4.90.3000)"},
        {MakeVersion(5, 50, 4030, 2400), false, "Internet Explorer 5.5 & Internet Tools Beta"},
        {MakeVersion(5, 50, 3825, 1300), false, "Internet Explorer 5.5 Developer Preview"},
        {MakeVersion(5, 0, 2919, 6307), false, "Internet Explorer 5.01"},
        {MakeVersion(5, 0, 2919, 3800), false,
         "Internet Explorer 5.01 (Windows 2000 RC2, build 5.00.2128)"},
        {MakeVersion(5, 0, 2919, 800), false,
         "Internet Explorer 5.01 (Windows 2000 RC1, build 5.00.2072)"},
        {MakeVersion(5, 0, 2721, 1400), false, "Internet Explorer 5.0 updated"},
        {MakeVersion(5, 0, 2614, 0), false, "Internet Explorer 5.0b"},
        {MakeVersion(5, 0, 2314, 0), false, "Internet Explorer 5.0a"},
        {MakeVersion(5, 0, 2014, 0), false, "Internet Explorer 5.0"},
        {MakeVersion(5, 0, 910, 0), false, "Internet Explorer 5 Beta (Beta 2)"},
        {MakeVersion(5, 0, 518, 0), false, "Internet Explorer 5 Developer Preview (Beta 1)"},
        {MakeVersion(4, 72, 3612, 0), false, "Internet Explorer 4.01 Service Pack 2 (SP2)"},
        {MakeVersion(4, 72, 3110, 0), false, "Internet Explorer 4.01 Service Pack 1 (SP1)"},
        {MakeVersion(4, 72, 2106, 0), false, "Internet Explorer 4.01"},
        {MakeVersion(4, 71, 1712, 0), false, "Internet Explorer 4.0"},
        {MakeVersion(4, 71, 1008, 0), false, "Internet Explorer 4.0 Platform Preview 2.0 (PP2)"},
        {MakeVersion(4, 71, 544, 0), false, "Internet Explorer 4.0 Platform Preview 1.0 (PP1)"},
        {MakeVersion(4, 70, 1300, 0), false, "Internet Explorer 3.02"},
        {MakeVersion(4, 70, 1215, 0), false, "Internet Explorer 3.01"},
        {MakeVersion(4, 70, 1158, 0), false, "Internet Explorer 3.0 (OSR2)"},
        {MakeVersion(4, 70, 1155, 0), false, "Internet Explorer 3.0"},
        {MakeVersion(4, 40, 520, 0), false, "Internet Explorer 2.0"},
        {MakeVersion(4, 40, 308, 0), false, "Internet Explorer 1.0 (Plus!)"},
    };
    return FriendlyName(v, rows, "< Internet Explorer 1.0 (Plus!)");
}

std::string HHFriendlyName() {
    // An empty viewer path reads as no version and so gives an empty name.
    return HHFriendlyNameFor(ReadFileVersion(LocateHelpViewer()));
}

std::string IEFriendlyName() {
    return IEFriendlyNameFor(ReadIEVersion());
}

// ---- Diagnostic log -----------------------------------------------------

std::string FormatLogLine(const std::string& format, const std::vector<LogArg>& args) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        // A lone '%' at the very end of the format is copied as is.
        if (c != '%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        const char kind = format[i + 1];
        if (kind == '%') {
            out += '%';
            ++i;
        } else if ((kind == 's' || kind == 'd') && next < args.size()) {
            const LogArg& arg = args[next++];
            out += std::holds_alternative<std::string>(arg)
                       ? std::get<std::string>(arg)
                       : std::to_string(std::get<long long>(arg));
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

TDLogFile::TDLogFile(std::string Path, bool Active, bool TimeStamped, bool WithReport,
                     bool Append) {
    // An empty Path falls back to the probed log folder joined with the log name.
    if (Path.empty()) Path = g_state._LogDir + g_state._LogName;
    const std::string folder = DropTrailing(FolderPart(Path), '/');
    if (!FolderExists(folder) || !CanWriteToFolder(folder)) {
        // A missing or unwritable folder sends the log to the temporary folder under the same file
        // name.
        Path = TempFolder() + "/" + NamePart(Path);
    }
    FLogPath = Path;
    FActive = Active;
    FTimeStamped = TimeStamped;
    FWithReport = WithReport;
    FAppend = Append;
    // An old read-only log must still be extendable. lstat: a link planted
    // under the name is not followed, so no other file changes its mode.
    struct stat st {};
    if (::lstat(FLogPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
        ::chmod(FLogPath.c_str(), (st.st_mode & 07777) | S_IWUSR);
    }
    // Runs last, after every field it reads has been set. Unless appending, it first removes any
    // old log.
    WriteReport();
}

TDLogFile::~TDLogFile() = default;

void TDLogFile::WriteLine(const std::string& Format, const std::vector<LogArg>& Args) {
    std::string line = Args.empty() ? Format : FormatLogLine(Format, Args);
    // A lone "-" or "=" becomes an 80-character rule. Its first character is then stripped below,
    // leaving 79.
    if (line == "-" || line == "=") line = RepeatChar(line[0], 80);
    // A leading '!', '-' or '=' suppresses the timestamp and is itself removed. The report lines
    // use this to carry no timestamp.
    if (!line.empty() && (line[0] == '!' || line[0] == '-' || line[0] == '=')) {
        line.erase(0, 1);
    } else if (FTimeStamped) {
        line = platform::FormatLongTime(CurrentClock().Now()) + "   " + line;
    }
    // Every line ends in CRLF.
    line += "\r\n";

    // The file is reopened for each line with append and no link following. The line is silently
    // dropped when the open fails or the file is not a private plain file.
    const UniqueFd fd = OpenNoFollow(FLogPath, O_WRONLY | O_APPEND | O_CREAT);
    if (fd && IsPrivatePlainFile(fd.get())) WriteAll(fd.get(), line);
}

void TDLogFile::WriteReport() {
    // unlink removes a planted link itself, never the file it points at.
    struct stat st {};
    if (!FAppend && ::lstat(FLogPath.c_str(), &st) == 0) ::unlink(FLogPath.c_str());
    // The old log is removed even when logging is off. The report itself needs both Active and
    // WithReport.
    if (!FActive || !FWithReport) return;

    const HhFuncsState& s = g_state;
    const LocalDateTime now = CurrentClock().Now();
    const platform::OsVersionInfo os = platform::ReadOsVersion();
    const std::uint32_t lcid = platform::ThreadLocaleId();
    // A locale id keeps the primary language in its low 10 bits and the sublanguage in the next 6:
    // 0x0409 gives primary 0x009 and sub 0x001.
    const unsigned primary = lcid & 0x3FF;
    const unsigned sub = (lcid >> 10) & 0x3F;
    // The parameter list leaves out the program name, while the command line includes it and is
    // later cut to kActualCmdLineLimit bytes.
    const std::string params = ParameterListText(ParametersAfterProgram(s.process.arguments));
    const std::string commandLine = platform::JoinCommandLine(s.process.arguments);

    WriteLine("=");
    WriteLine("!Log File:             %s", {Tab(FLogPath)});
    WriteLine("!Date:                 %s",
              {Tab(platform::FormatShortDate(now) + " " + platform::FormatLongTime(now))});
    WriteLine("!Operating System:      %s %d.%d (Build %d) %s",
              {Tab(os.systemName), os.major, os.minor, os.build, os.servicePack});
    WriteLine("!SysLocale.DefaultLCID: %s (%s)", {Tab(LocaleIdText(lcid)), std::to_string(lcid)});
    WriteLine("!SysLocale.PriLangID:   %s (%s)",
              {Tab(LocaleIdText(primary)), std::to_string(primary)});
    WriteLine("!SysLocale.SubLangID:   %s (%s)", {Tab(LocaleIdText(sub)), std::to_string(sub)});
    WriteLine("!DecimalSeparator:      %s", {Tab(platform::DecimalSeparator())});
    WriteLine("-");
    WriteLine("!EXE Path =          %s", {Tab(s.process.exePath)});
    WriteLine("!EXE Version =       %s", {Tab(FileVersionText(s.process.exePath))});
    WriteLine("!Cmdline Param(s) =  %s", {Tab(params)});
    WriteLine("!Actual CmdLine =  %s", {Tab(commandLine.substr(0, kActualCmdLineLimit))});
    WriteLine("!_RunDir =           %s", {Tab(s._RunDir)});
    WriteLine("!_ModuleName =       %s", {Tab(s._ModuleName)});
    WriteLine("!_ModuleDir =        %s", {Tab(s._ModuleDir)});
    WriteLine("!_ModulePath =        %s", {Tab(s._ModulePath)});
    WriteLine("!Module Version =       %s", {Tab(FileVersionText(s._ModulePath))});
    WriteLine("-");
    WriteLine("!_hhInstalled =      %s", {Tab(YesNoText(s._hhInstalled))});
    WriteLine("!_hhVerStr =         %s", {Tab(s._hhVerStr)});
    WriteLine("!_hhFriendlyVerStr = %s", {Tab(s._hhFriendlyVerStr)});
    WriteLine("-");
    WriteLine("!_ieInstalled =      %s", {Tab(YesNoText(s._ieInstalled))});
    WriteLine("!_ieVerStr =         %s", {Tab(s._ieVerStr)});
    WriteLine("!_ieFriendlyVerStr = %s", {Tab(s._ieFriendlyVerStr)});
    WriteLine("=");
}

std::string ParameterListText(const std::vector<std::string>& params) {
    std::string text;
    for (const std::string& p : params) {
        if (!text.empty()) text += " | ";  // every shown parameter has text, "" included
        // Blanks inside a parameter stay bare: the separator is " | ", so
        // only a "|" could make the list ambiguous.
        text += platform::QuoteArgument(p, "|");
    }
    return text;
}

// ---- Module state and start-up ------------------------------------------

ProcessFacts ProcessFacts::Current() {
    static const char anchor = 0;  // any object of this module names its file
    // The module file is looked up from the address of anchor, so it names the file that holds
    // this code, which may differ from the program file.
    return {platform::ProgramFilePath(), platform::ModuleFileName(&anchor),
            platform::ProcessArguments()};
}

const HhFuncsState& HhFuncs() {
    return g_state;
}

bool EvaluateDebugSwitch(const std::string& moduleDir, const std::vector<std::string>& params) {
    // A marker file beside the module turns debug on before any parameter is looked at. Otherwise
    // "/debug" or "-debug" in any letter case does.
    if (FileExists(moduleDir + kDebugMarker)) return true;
    for (const std::string& p : params) {
        if (EqualsIgnoringAsciiCase(p, "/debug") || EqualsIgnoringAsciiCase(p, "-debug")) {
            return true;
        }
    }
    return false;
}

void ProbeEnvironment() {
    ProbeEnvironment(ProcessFacts::Current());
}

void ProbeEnvironment(const ProcessFacts& facts) {
    HhFuncsState& s = g_state;
    // Runs once: an existing log file marks the state as probed, and only FinalizeDiagnostics
    // clears it.
    if (s._LogFile) return;
    s.process = facts;

    s._ModulePath = facts.modulePath;
    s._ModuleDir = DropTrailing(FolderPart(s._ModulePath), '/');
    s._ModuleName = NamePart(s._ModulePath);
    s._RunDir = DropTrailing(FolderPart(facts.exePath), '/');

    // The module folder is preferred. The probe creates and removes a scratch file there.
    s._LogDir = CanWriteToFolder(s._ModuleDir) ? s._ModuleDir : TempFolder();

    s._DebugOn = EvaluateDebugSwitch(s._ModuleDir, ParametersAfterProgram(facts.arguments));

    const std::string viewer = LocateHelpViewer();
    s._hhVerStr = FileVersionText(viewer);
    // Installed means a version note could be read from the viewer file, not merely that the file
    // exists.
    s._hhInstalled = !s._hhVerStr.empty();
    s._hhFriendlyVerStr = HHFriendlyName();

    // This is the renumbered text, so 4.70.0.1300 is shown as 4.70.1300.0.
    s._ieVerStr = ReadIEVersion().Text;
    s._ieInstalled = !s._ieVerStr.empty();
    s._ieFriendlyVerStr = IEFriendlyName();

    // Created last because its constructor writes a report from every field set above. _DebugOn
    // decides whether the log is active.
    s._LogFile = std::make_unique<TDLogFile>(s._LogDir + s._LogName, s._DebugOn, s._LogTimeStamps,
                                             s._LogReport, s._LogAppend);
}

void FinalizeDiagnostics() {
    g_state._LogFile.reset();
    // Resetting to a fresh state also clears _LogFile, so the next ProbeEnvironment runs in full
    // again.
    g_state = HhFuncsState{};
}

}  // namespace lumbrelle
