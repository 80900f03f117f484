#pragma once

#include "app/Kormilm2.h"
#include "data/MessageBox.h"
#include "tests/TestDatabases.h"

#include <QStringList>

#include <array>
#include <functional>

// What a whole migration (both runs through the Execute command, with the
// protocol kept) left behind: its outcome, the six table lamps in the order
// of the steps, the message boxes, the protocol and the reasons the
// connection noted.
struct MigrationRun {
  TFormkormil::CommandOutcome outcome;
  std::array<int, 6> lamps;
  QStringList boxes;      // other than questions
  QStringList questions;  // the question about rows the new tables held, if it was asked
  QStringList log;
  QStringList notes;
};

// heldRowsAnswer: the answer to the question about rows the new tables
// already hold (kIdYes replaces them, kIdNo appends, kIdCancel ends);
// atStart runs once the command has passed its checks, before its transfers.
MigrationRun MigrateBothRuns(TestDatabase& db, bool stopOnError = true, int heldRowsAnswer = kIdCancel,
                             const std::function<void()>& atStart = {});
