// Runs the built program as a user would, with the test driver answering its
// boxes and closing its window, and reads the driver's trace: which windows
// appeared, in which order, when, and the exit code.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// One line of the driver's trace: the milliseconds it reports and the text after them.
struct TraceLine {
    qint64 ms;
    QString text;
};

struct ProgramRun {
    // -1 when the program did not finish or did not exit normally.
    int exitCode = -1;
    QList<TraceLine> trace;

    // Index of the first line that starts with the text; -1 when none does.
    int Find(const QString& start) const {
        for (int i = 0; i < trace.size(); ++i) {
            if (trace[i].text.startsWith(start)) return i;
        }
        return -1;
    }
    // The milliseconds of the first line that starts with the text; -1 when none does, so
    // comparisons that expect a real time fail.
    qint64 At(const QString& start) const {
        const int i = Find(start);
        return i < 0 ? -1 : trace[i].ms;
    }
};

class EntrySequence : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(installation.isValid());
        ASSERT_TRUE(config.isValid());
        // The installation path comes from the user settings, so the test
        // decides whether a help file is there.
        ASSERT_TRUE(QDir(config.path()).mkpath(QStringLiteral("quorvex")));
        QFile settings(config.filePath(QStringLiteral("quorvex/Lumbrelle.conf")));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("[Settings]\nAppPath=" + installation.path().toUtf8() + "\n");
    }

    void AddHelpFile() {
        ASSERT_TRUE(QDir(installation.path()).mkpath(QStringLiteral("help")));
        // Only the presence of the file is tested, so it is left empty.
        QFile help(installation.filePath(QStringLiteral("help/Lumbrelle.chm")));
        ASSERT_TRUE(help.open(QIODevice::WriteOnly));
    }

    ProgramRun Start(const QString& driver) {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Offscreen so the run needs no display; the XDG variables point the program's settings
        // lookups at the temporary config folder.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), config.path() + QStringLiteral("/system"));
        // The driver options name what it does: trace events, answer boxes, close the window a
        // given way or fail at startup.
        env.insert(QStringLiteral("LUMBRELLE_TEST_DRIVER"), driver);
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(installation.path());
        program.start(QStringLiteral(LUMBRELLE_TEST_PROGRAM), {});
        ProgramRun run;
        // Ten seconds to start and sixty to finish; a hung program is killed and the run comes
        // back with exit code -1 and an empty trace.
        if (!program.waitForStarted(10000) || !program.waitForFinished(60000)) {
            program.kill();
            program.waitForFinished(5000);
            ADD_FAILURE() << "program did not finish";
            return run;
        }
        run.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
        // Only standard-error lines of the form "driver <ms> <text>" become trace lines; any other
        // output is dropped.
        static const QRegularExpression line(QStringLiteral("^driver (\\d+) (.*)$"));
        for (const QString& text :
             QString::fromLocal8Bit(program.readAllStandardError()).split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch match = line.match(text);
            if (match.hasMatch())
                run.trace.append({match.captured(1).toLongLong(), match.captured(2)});
        }
        return run;
    }

    QTemporaryDir installation;
    QTemporaryDir config;
};

TEST_F(EntrySequence, WarningBoxComesBeforeTheSplashWhichComesFiveSecondsBeforeTheWindow) {
    // No help file is added, so the help warning box has to appear.
    const ProgramRun run = Start(QStringLiteral("trace,accept-boxes,close=action"));
    EXPECT_EQ(run.exitCode, 0);
    const int box = run.Find(QStringLiteral("box "));
    ASSERT_GE(box, 0);
    EXPECT_EQ(run.trace[box].text,
              QStringLiteral("box title=\"Warning\" icon=2 buttons=1 default=\"OK\" "
                             "text=\"ERR00003 : Help file not found.\""));
    const int boxHidden = run.Find(QStringLiteral("hidden QMessageBox"));
    const int splashShown = run.Find(QStringLiteral("shown lumbrelle::TSplash98Form Splash98Form"));
    const int splashHidden = run.Find(QStringLiteral("hidden lumbrelle::TSplash98Form"));
    const int windowShown = run.Find(QStringLiteral("shown lumbrelle::TFormSender FormSender"));
    ASSERT_GE(boxHidden, 0);
    ASSERT_GE(splashShown, 0);
    ASSERT_GE(splashHidden, 0);
    ASSERT_GE(windowShown, 0);
    // No window of the program before the box is answered.
    EXPECT_EQ(run.Find(QStringLiteral("shown")), run.Find(QStringLiteral("shown QMessageBox")));
    EXPECT_LT(boxHidden, splashShown);
    EXPECT_LT(splashShown, splashHidden);
    EXPECT_LT(splashHidden, windowShown);
    // The splash stays at least 5000 ms by the driver's clock.
    EXPECT_GE(run.trace[splashHidden].ms - run.trace[splashShown].ms, 5000);
    EXPECT_GE(run.At(QStringLiteral("closing by action")), run.trace[windowShown].ms);
    EXPECT_GE(run.Find(QStringLiteral("exit 0")), 0);
}

TEST_F(EntrySequence, WithTheHelpFileThereIsNoBoxAndTheCloseBoxEndsWithCodeZero) {
    AddHelpFile();
    const ProgramRun run = Start(QStringLiteral("trace,accept-boxes,close=box"));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.Find(QStringLiteral("box ")), -1);
    // Without the box the splash is the first window shown.
    EXPECT_EQ(run.Find(QStringLiteral("shown")),
              run.Find(QStringLiteral("shown lumbrelle::TSplash98Form")));
    EXPECT_GE(run.Find(QStringLiteral("closing by box")), 0);
    EXPECT_GE(run.Find(QStringLiteral("hidden lumbrelle::TFormSender")), 0);
}

TEST_F(EntrySequence, AnErrorThatEscapesShowsApplicationErrorAndEndsWithCodeOne) {
    AddHelpFile();
    // fail-startup makes the driver raise an error during startup that nothing catches.
    const ProgramRun run = Start(QStringLiteral("trace,accept-boxes,fail-startup"));
    EXPECT_EQ(run.exitCode, 1);
    const int box = run.Find(QStringLiteral("box "));
    ASSERT_GE(box, 0);
    EXPECT_TRUE(run.trace[box].text.startsWith(
        QStringLiteral("box title=\"Application Error\" icon=3 buttons=1 default=\"OK\" "
                       "text=\"Exception EIdStackInitializationFailed in module lumbrelle at ")))
        << run.trace[box].text.toStdString();
    // The error ends the program before the splash or main window is ever shown.
    EXPECT_EQ(run.Find(QStringLiteral("shown lumbrelle::TSplash98Form")), -1);
    EXPECT_EQ(run.Find(QStringLiteral("shown lumbrelle::TFormSender")), -1);
}

}  // namespace
