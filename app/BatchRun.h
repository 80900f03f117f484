#pragma once

#include "app/CommandLine.h"

#include <QString>

// One Execute command without a window on screen: the main window is made
// but not shown, its boxes are set from the command line, the command runs
// once, every message box becomes a line on standard error and, with --log,
// the protocol goes to standard output. A command whose steps failed ends
// with one more line on standard error, "kormil: перенос завершен с ошибкой: "
// and the message of its outcome code. Needs a QApplication (offscreen
// will do).
class BatchRun {
 public:
  explicit BatchRun(const CommandLine& commandLine) : commandLine_(commandLine) {}

  // Runs the command; 0 when it ran and nothing failed, 1 otherwise.
  int Exec() const;

  // A message box as one line: caption, flags and text separated by tabs,
  // with backslash, carriage return, line feed and tab of the caption and
  // the text written as \\, \r, \n and \t. No line break at the end.
  static QString BoxLine(const QString& text, const QString& caption, int flags);

 private:
  const CommandLine& commandLine_;
};
