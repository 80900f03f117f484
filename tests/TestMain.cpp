#include "tests/MessageBoxRecorder.h"

#ifdef KORMIL_TEST_WINDOW
#include <QApplication>
#else
#include <QCoreApplication>
#endif
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

MessageBoxHandler MessageBoxRecorder::UnexpectedBoxes() {
  return [](const QString& text, const QString& caption, int flags) {
    std::fprintf(stderr, "message box [%s] %d: %s\n", qPrintable(caption), flags, qPrintable(text));
    return 1;
  };
}

int main(int argc, char** argv) {
  // The protocols of commands on a server go to the user's data folder: the
  // tests' go to one of their own, and so do those of the programs they run.
  const QTemporaryDir dataHome;
  qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
#ifdef KORMIL_TEST_WINDOW
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName(QStringLiteral("Перенос данных ОФ"));
#else
  QCoreApplication app(argc, argv);
#endif
  SetMessageBoxHandler(MessageBoxRecorder::UnexpectedBoxes());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
