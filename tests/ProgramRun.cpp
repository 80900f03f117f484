/*
 * Runs the built program as a child process and hands back its exit code and both streams, which
 * Boxes and AsInTheWindow then interpret as lines. A run that fails to start, crashes or hangs is
 * reported as a test failure, not thrown, and leaves the default ProgramRun.
 */
#include "tests/ProgramRun.h"

#include "data/MessageBox.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#ifndef KORMIL_BINARY
#error "KORMIL_BINARY must name the built program"
#endif

namespace {

constexpr int kFinishWithinMs = 120000;  // a program that takes this long has hung

}  // namespace

QStringList ProgramRun::Boxes() const {
  return err.split('\n').filter(QRegularExpression("^" + QRegularExpression::escape(ApplicationTitle()) + "\t"));
}

QProcessEnvironment ProgramEnvironment() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(name);
  return environment;
}

ProgramRun RunProgram(const QStringList& arguments, const QProcessEnvironment& extra, std::optional<uint> asUser) {
  QProcessEnvironment environment = ProgramEnvironment();
  // Merged after the display variables were removed, so extra can set one of them again.
  environment.insert(extra);
  QString program = QStringLiteral(KORMIL_BINARY);
  QStringList programArguments = arguments;
  if (asUser) {
    const QString id = QString::number(*asUser);
    programArguments = QStringList{"--reuid=" + id, "--regid=" + id, "--clear-groups", program} + arguments;
    program = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
  }
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(program, programArguments);
  // Gives the program end-of-file on its standard input, so a read cannot wait for ever.
  process.closeWriteChannel();
  ProgramRun run;
  if (!process.waitForFinished(kFinishWithinMs) || process.exitStatus() != QProcess::NormalExit) {
    ADD_FAILURE() << "the program did not end normally: " << process.errorString().toStdString();
    return run;
  }
  run.exitCode = process.exitCode();
  run.out = QString::fromUtf8(process.readAllStandardOutput());
  run.err = QString::fromUtf8(process.readAllStandardError());
  return run;
}

QStringList AsInTheWindow(const QStringList& stream) {
  QStringList lines;
  for (const QString& line : stream) {
    // Chops the five characters of " - ok": "Norms - ok" replaces an earlier line "Norms" in its
    // place, and is appended when there is none.
    const qsizetype first = line.endsWith(" - ok") ? lines.indexOf(line.chopped(5)) : -1;
    if (first >= 0)
      lines[first] = line;
    else
      lines << line;
  }
  return lines;
}
