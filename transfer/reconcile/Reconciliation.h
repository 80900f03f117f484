#pragma once

#include "transfer/FailedRecords.h"
#include "transfer/reconcile/ReconcileResult.h"

#include <functional>

class TqorEngine;

// The reconciliation of the old and the new tables: what a correct migration
// writes, derived anew from the old tables, against what the new tables
// hold, row by row and column by column. It reads with queries of its own,
// is independent of the transfers' code, and never writes.
class Reconciliation {
 public:
  struct Scope {
    bool reference = true;      // the object register, the norms and the classification
    bool cardFile = true;       // the location, norm and balance histories
    bool skipRetired = false;   // disposed objects were left out
    // The records the run reported as failed: a failure that belongs to
    // them is explained by the protocol; any other is not.
    FailedRecords failed;
  };

  // Told what the reconciliation is doing, in Russian, as each part begins.
  using Progress = std::function<void(const QString& doing)>;

  // Runs every check of the scope on the engine. The result carries how
  // long they took.
  static ReconcileResult Run(TqorEngine& engine, const Scope& scope, const Progress& progress = {});

 private:
  static ReconcileResult Checked(TqorEngine& engine, const Scope& scope, const Progress& progress);
};
