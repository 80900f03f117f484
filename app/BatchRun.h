#pragma once

#include "app/CommandLine.h"

#include <QString>

// One Execute command without a window: the options come from the command
// line, the command runs once through a console host, every message box
// becomes a line on standard error as it happens and, with --log, the
// protocol goes to standard output line by line as it is written. A command
// whose steps failed ends with one more line on standard error, "kormil:
// перенос завершен с ошибкой: " and the message of its outcome code. Needs a
// QCoreApplication only.
class BatchRun {
 public:
  explicit BatchRun(const CommandLine& commandLine) : commandLine_(commandLine) {}

  // Runs the command; 0 when it ran and nothing failed, 2 when a file
  // named for its report or protocol cannot take them (nothing is run),
  // 130 or 143 when SIGINT or SIGTERM stopped it (StopSignals), 1
  // otherwise. A stopped command ends as any other does: its protocol's
  // lines, the reasons, the report and the protocol's file are written.
  int Exec() const;

  // A message box as one line: caption, flags and text separated by tabs,
  // with backslash, carriage return, line feed and tab of the caption and
  // the text written as \\, \r, \n and \t. No line break at the end.
  static QString BoxLine(const QString& text, const QString& caption, int flags);

 private:
  const CommandLine& commandLine_;
};
