#pragma once

#include "transfer/reconcile/ReconcileResult.h"

class TqorEngine;

// The reconciliation of the old and the new tables: what the migration
// promises, checked with its own read-only SQL, independent of the
// transfers' code. It never writes.
class Reconciliation {
 public:
  struct Scope {
    bool reference = true;      // the object register, the norms and the classification
    bool cardFile = true;       // the location, norm and balance histories
    bool skipRetired = false;   // disposed objects were left out
    // Records failed without stopping the run (the protocol shows them):
    // every failing check says so.
    bool recordsFailed = false;
  };

  // Runs every check of the scope with its own read-only SQL on the engine.
  // The result carries how long they took.
  static ReconcileResult Run(TqorEngine& engine, const Scope& scope);

 private:
  static ReconcileResult Checked(TqorEngine& engine, const Scope& scope);
};
