#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

// The environment probes, the debug switch and the diagnostic log. All of it
// runs once at start-up (ProbeEnvironment) and fails soft: a missing file, a
// failing call or an unwritable folder gives an empty text, zero or false,
// and start-up goes on without a message.

namespace lumbrelle {

// ---- Probes -------------------------------------------------------------

// Removes every trailing `Ch` from `S`. Characters are whole characters of
// the user's 8-bit encoding: a multi-byte character whose last byte equals
// `Ch` stays.
std::string DropTrailing(std::string S, char Ch);

// `count` copies of `c`; empty for a count of 0 or less.
std::string RepeatChar(char c, int count);

// "YES" or "NO".
std::string YesNoText(bool flag);

// The system folder (where the help viewer module lives), without trailing "/".
std::string SystemFolder();

// The user's temporary folder without trailing "/"; the root (the empty
// text, which paths are joined to with "/") when that folder does not exist.
std::string TempFolder();

// Name of the scratch file CanWriteToFolder() creates and deletes.
inline constexpr char kScratchFileName[] = "$_Temp_$.$$$";

// Whether a file can be created in `folder` (trailing "/" removed first; the
// empty text is the root): creates <folder>/$_Temp_$.$$$, emptying an
// existing one of ours, then deletes it. A symbolic link, a file with other
// links or another owner under that name is neither followed nor emptied:
// the answer is then false and it stays as it was.
bool CanWriteToFolder(std::string folder);

// A file version and its dotted text ("" when there is none).
struct FileVersionInfo {
    std::uint16_t Major = 0;
    std::uint16_t Minor = 0;
    std::uint16_t Release = 0;
    std::uint16_t Build = 0;
    std::string Text;
};

// A version with its dotted text, for tables and tests.
FileVersionInfo MakeVersion(std::uint16_t major, std::uint16_t minor, std::uint16_t release,
                            std::uint16_t build);

// The file version of the file at `path`; all zero and "" when the path is
// empty, names no file, or the file carries no version.
FileVersionInfo ReadFileVersion(const std::string& path);
std::string FileVersionText(const std::string& path);

// 1 when `a` is newer than `b`, 0 when equal, -1 when older; the numbers are
// compared in order Major, Minor, Release, Build.
int CompareVersions(const FileVersionInfo& a, const FileVersionInfo& b);

// Versions 4.0-4.70 with Release 0 kept their build in the fourth number:
// 4.70.0.1155 reads as 4.70.1155.0.
FileVersionInfo RewriteOldNumbering(FileVersionInfo v);

// The browser component's version (the file "Shdocvw.dll" in the system
// folder, which this platform does not have: then empty), rewritten.
FileVersionInfo ReadIEVersion();

// Release names of the help viewer and the browser component; "" for a
// version without text.
std::string HHFriendlyNameFor(const FileVersionInfo& v);
std::string IEFriendlyNameFor(const FileVersionInfo& v);
std::string HHFriendlyName();  // of ReadFileVersion(LocateHelpViewer())
std::string IEFriendlyName();  // of ReadIEVersion()

// ---- Diagnostic log -----------------------------------------------------

// One argument of a log line: text for "%s", a number for "%d".
using LogArg = std::variant<std::string, long long>;

// Fills "%s" and "%d" in order from `args` ("%%" is a percent sign). A
// placeholder without an argument stays as written.
std::string FormatLogLine(const std::string& format, const std::vector<LogArg>& args);

// The log file. It holds no open file: every line opens the file (never
// through a symbolic link, never a file with other links or another owner),
// appends, and closes it; a line that cannot be written is dropped silently.
class TDLogFile {
public:
    // An empty Path means _LogDir + _LogName. When the folder of Path does
    // not exist or cannot be written, the file goes to the temporary folder.
    // An existing file is made writable again; then WriteReport runs.
    TDLogFile(std::string Path, bool Active, bool TimeStamped, bool WithReport, bool Append);
    virtual ~TDLogFile();
    TDLogFile(const TDLogFile&) = delete;
    TDLogFile& operator=(const TDLogFile&) = delete;

    // Appends one line ended by CR LF. "-" and "=" alone become separators
    // of 79 such characters; a line beginning with "!", "-" or "=" loses that
    // character and gets no time prefix; any other line is prefixed with the
    // local time in the user's format and three blanks.
    void WriteLine(const std::string& Format, const std::vector<LogArg>& Args = {});

    const std::string& LogPath() const { return FLogPath; }

private:
    // Deletes an old file (unless appending), then writes the 27-line
    // environment report when the log is active and asked for it.
    void WriteReport();

    std::string FLogPath;
    bool FActive;
    bool FTimeStamped;
    bool FWithReport;
    bool FAppend;
};

// The report's list of parameters: each shown as it was given, joined by
// " | "; one that holds a "|", a quote, a backslash, a control character or
// a blank at either end, or is empty, is quoted and escaped, so the line reads
// back as exactly these parameters.
std::string ParameterListText(const std::vector<std::string>& params);

// ---- Module state and start-up ------------------------------------------

// What the platform reports about the running process.
struct ProcessFacts {
    std::string exePath;                 // the executable (parameter 0)
    std::string modulePath;              // the file that holds this code
    std::vector<std::string> arguments;  // as passed, program first

    static ProcessFacts Current();
};

// The module state of the probes and the log. The names follow the module's
// own convention: a leading underscore.
struct HhFuncsState {
    bool _DebugOn = false;
    std::string _LogDir;
    std::string _LogName = "/HHDebug.txt";
    bool _LogTimeStamps = true;
    bool _LogReport = true;
    bool _LogAppend = false;

    std::string _ModulePath;
    std::string _ModuleDir;
    std::string _ModuleName;
    std::string _RunDir;
    std::string _hhVerStr;
    bool _hhInstalled = false;
    std::string _hhFriendlyVerStr;
    std::string _ieVerStr;
    bool _ieInstalled = false;
    std::string _ieFriendlyVerStr;

    ProcessFacts process;  // read by the report's lines 10 to 13

    std::unique_ptr<TDLogFile> _LogFile;
};

const HhFuncsState& HhFuncs();

// The debug switch: <moduleDir>/debug.debug exists, or else one of the
// parameters after the program is "/debug" or "-debug" in any ASCII case.
// `params` are the arguments themselves, never a command line split again.
bool EvaluateDebugSwitch(const std::string& moduleDir, const std::vector<std::string>& params);

// The module's start-up: paths, log folder, debug switch, probes, then the
// log, which writes the report when the switch is on. Runs again only after
// FinalizeDiagnostics().
void ProbeEnvironment();
void ProbeEnvironment(const ProcessFacts& facts);

// The module's shutdown: frees the log (its file is not touched) and
// releases the module state.
void FinalizeDiagnostics();

}  // namespace lumbrelle
