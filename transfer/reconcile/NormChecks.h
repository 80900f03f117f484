#pragma once

#include "transfer/reconcile/CheckGroup.h"

class ReconcileSql;

// The depreciation norms: each entry of the norm list INFONAG whose norm is
// in INFONA has its entry of book "i" in BF_Norm, keyed by the norm and at
// the entry's place in the list.
class NormChecks {
 public:
  static CheckGroup EveryEntryMoved(const ReconcileSql& sql);
};
