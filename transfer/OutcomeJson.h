#pragma once

#include <QByteArray>
#include <QString>

struct CommandOutcome;

// The JSON report of a command (--report): the run's report (tables, steps,
// money) with what a reader of the file needs to know besides: the database
// it ran on (as the engine names it, never with a password), the program's
// version, the reconciliation's checks, and the paths of the backup copy and
// of the protocol's file (null when there is none).
QByteArray OutcomeJson(const CommandOutcome& outcome, const QString& version);
