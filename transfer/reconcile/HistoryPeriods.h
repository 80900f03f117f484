#pragma once

#include "transfer/reconcile/CheckTally.h"
#include "transfer/reconcile/ReconcileResult.h"

class CardRecords;
class TqorEngine;

// The period histories, each object's derived from its card records before
// its disposal month: a record starts a period when what the history keeps
// differs from what the record that started the period before had (an
// object's first record always starts one); a period ends where the
// object's next one begins, the last at the object's disposal, or it stays
// open. Every column of every period is compared.
//
// BF_W keeps the inventory number, department, person and account; BF_H the
// norm, with the norm's code, type and value from INFONA.
class HistoryPeriods {
 public:
  static ReconcileCheck Locations(TqorEngine& engine, const CardRecords& records, const CheckTally::Explains& explains);
  static ReconcileCheck Norms(TqorEngine& engine, const CardRecords& records, const CheckTally::Explains& explains);
};
