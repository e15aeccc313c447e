#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace lumbrelle::test {

/// A private X display for window tests that depend on a window manager:
/// Xvfb on a display number it picks itself, with openbox managing it.
/// Start() returns once openbox has announced itself on the root window
/// (_NET_SUPPORTING_WM_CHECK), so windows mapped after it are managed. Both
/// processes end with the session, or with the test process if it crashes.
/// Failures throw std::runtime_error with what the processes said.
class XvfbSession {
public:
    XvfbSession() = default;
    ~XvfbSession();
    XvfbSession(const XvfbSession&) = delete;
    XvfbSession& operator=(const XvfbSession&) = delete;

    /// Whether Xvfb is installed (on PATH); tests skip only when it is not.
    static bool Available();

    void Start();
    void Stop();
    /// ":N" once started.
    const std::string& Display() const { return display_; }

    /// Runs an X client of x11-utils (xprop, xwininfo) against this display
    /// and returns its standard output; throws when it fails.
    std::string Run(const std::vector<std::string>& argv) const;
    /// `xprop -id window` on this display.
    std::string Properties(unsigned long window) const;

private:
    void Launch();

    pid_t xvfb_ = -1;
    pid_t manager_ = -1;
    std::string display_;
    std::string folder_;  // the processes' error output
};

/// The value text of one property in xprop's output ("NAME(TYPE) = value"
/// or "NAME(TYPE): value"); empty when the property is not there.
std::string PropertyValue(const std::string& xpropOutput, const std::string& name);

}  // namespace lumbrelle::test
