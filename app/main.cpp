#include "app/BatchRun.h"
#include "app/CommandLine.h"
#include "app/VerifyRun.h"
#include "app/WindowMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>

#include <cstdio>
#include <exception>

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void Print(std::FILE* stream, const QString& text) {
  std::fputs(text.toLocal8Bit().constData(), stream);
}

QStringList Arguments(int argc, char* argv[]) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
  return arguments;
}

// Without a display and without a platform chosen explicitly, Qt would stop
// with a message about its platform plugin; say instead how to open the
// window.
bool DisplayAvailable() {
  return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
         qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
}

// One command without a window; it shows nothing and needs no display,
// nor any of Qt's graphical parts.
int RunBatchApplication(int& argc, char* argv[], const CommandLine& commandLine) {
  QCoreApplication application(argc, argv);
  try {
    return BatchRun(commandLine).Exec();
  } catch (const std::exception& error) {
    Print(stderr, QStringLiteral("kormil: ") + QString::fromUtf8(error.what()) + QLatin1Char('\n'));
    return kExitFailure;
  }
}

// The window's library: beside the program (as it is built), or where it is
// installed, in the library folder next to the program's folder.
QString WindowLibraryPath() {
  const QString program = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
  const QDir folder = QFileInfo(program).absoluteDir();
  const QString beside = folder.filePath(QStringLiteral(KORMIL_WINDOW_LIBRARY));
  if (QFileInfo::exists(beside)) return beside;
  return QDir::cleanPath(folder.filePath(QStringLiteral(KORMIL_WINDOW_INSTALLED_DIR "/" KORMIL_WINDOW_LIBRARY)));
}

// The window lives in a library of its own, loaded only here, so that the
// batch run and the reconciliation need none of Qt's graphical parts.
int RunWindowApplication(int& argc, char* argv[], const CommandLine& commandLine) {
  if (!DisplayAvailable()) {
    Print(stderr, QStringLiteral(
                      "kormil: нет дисплея (не заданы ни DISPLAY, ни WAYLAND_DISPLAY), окно открыть "
                      "негде.\n"
                      "Запустите программу на рабочем столе или с виртуальным дисплеем:\n"
                      "  xvfb-run kormil --database ФАЙЛ\n"
                      "или выполните перенос без окна:\n"
                      "  kormil --database ФАЙЛ --batch --reference --log\n"));
    return kExitFailure;
  }
  QLibrary library(WindowLibraryPath());
  const auto entry = reinterpret_cast<KormilWindowEntry>(library.resolve(kKormilWindowEntryName));
  if (!entry) {
    Print(stderr, QStringLiteral("kormil: окно не загружено: ") + library.errorString() + QLatin1Char('\n'));
    return kExitFailure;
  }
  return entry(argc, argv, commandLine);
}

}  // namespace

int main(int argc, char* argv[]) {
  const CommandLine commandLine(Arguments(argc, argv));
  if (!commandLine.Valid()) {
    Print(stderr, QStringLiteral("kormil: ") + commandLine.Error() + QStringLiteral("\n\n") +
                      CommandLine::Usage());
    return kExitUsage;
  }
  if (commandLine.VersionRequested()) {
    Print(stdout, CommandLine::Version());
    return 0;
  }
  if (commandLine.HelpRequested()) {
    Print(stdout, CommandLine::Usage());
    return 0;
  }
  if (commandLine.Batch()) return RunBatchApplication(argc, argv, commandLine);
  if (commandLine.Verify()) {
    QCoreApplication application(argc, argv);
    return RunVerify(commandLine);
  }
  return RunWindowApplication(argc, argv, commandLine);
}
