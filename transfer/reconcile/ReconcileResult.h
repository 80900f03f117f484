#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// One check of the reconciliation: what it checks, for how many items it
// holds and for how many not, and the first keys of those it does not.
struct ReconcileCheck {
  QString name;            // what is checked, in Russian
  int64_t holds = 0;       // items for which it holds
  int64_t fails = 0;       // items for which it does not
  QStringList firstKeys;   // up to 5 keys of failing items, in key order
  QString note;            // why fails are expected, else empty
  bool Holds() const { return fails == 0; }
};

// What the reconciliation of the old and the new tables found.
struct ReconcileResult {
  std::vector<ReconcileCheck> checks;
  QString problem;  // set when the reconciliation could not run at all (a table missing...)
  double seconds = 0;  // how long it took
  // No problem and every check holds.
  bool AllHold() const;
  // The checks as an aligned text table, header first; a problem as a last line.
  QStringList TableLines() const;
};
