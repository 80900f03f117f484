#pragma once

#include "app/Kormilm2.h"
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
  QStringList boxes;
  QStringList log;
  QStringList notes;
};

// atStart runs once the command has passed its checks, before its transfers.
MigrationRun MigrateBothRuns(TestDatabase& db, bool stopOnError = true, const std::function<void()>& atStart = {});
