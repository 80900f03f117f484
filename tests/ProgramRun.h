#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

// What one run of the built program left: its exit code (-1 when it did not
// end normally, which fails the test) and its two streams.
struct ProgramRun {
  int exitCode = -1;
  QString out, err;
  // The message boxes, each a line of standard error: caption, flags, text.
  QStringList Boxes() const;
  QString Streams() const { return "stdout:\n" + out + "\nstderr:\n" + err; }
};

// Runs the built program to its end, without a display and with nothing to
// read on its standard input, with extra set in its environment; with
// asUser, under that unprivileged user and group id.
ProgramRun RunProgram(const QStringList& arguments, const QProcessEnvironment& extra = {},
                      std::optional<uint> asUser = std::nullopt);

// The environment the program is run in: this one, without a display.
QProcessEnvironment ProgramEnvironment();
