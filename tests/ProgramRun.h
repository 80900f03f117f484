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

// A batch run writes a step's heading when the step starts and once more,
// completed, when the step has succeeded; in the window (and here) the
// completed line takes the place of the first.
QStringList AsInTheWindow(const QStringList& stream);
