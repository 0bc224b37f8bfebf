#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include "test_support.h"
#include "ui/app/process_lifetime.h"

namespace {

// The real program started without a desktop: one line that says what it needs, exit code 1,
// never Qt's abort and its core dump. Also when a display is named that cannot be reached.
TEST(NoDisplay, TheProgramSaysItNeedsADesktopAndEndsWithOne) {
  ScratchDir home;
  const struct {
    const char* display;  // null: none set
  } cases[] = {{nullptr}, {":31999"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display ? c.display : "no display");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY"})
      env.remove(QString::fromLatin1(name));
    if (c.display != nullptr) env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(c.display));
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
      env.insert(QString::fromLatin1(name), QString::fromStdString(home.path()));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(CORV_PROGRAM), {});
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "no abort";
    EXPECT_EQ(program.exitCode(), 1);
    const QStringList lines = QString::fromLocal8Bit(program.readAllStandardError())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last().toStdString(), kNoDisplayText);
    if (c.display == nullptr) {
      EXPECT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    }
  }
}

}  // namespace
