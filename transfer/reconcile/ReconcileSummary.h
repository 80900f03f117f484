#pragma once

#include "transfer/reconcile/ReconcileResult.h"

#include <QString>

// The light of a reconciliation as a whole: every check holds; some fail
// only where the protocol already tells why (records that failed); or some
// fail without such a reason, or it could not run.
enum class ReconcileLight { Holds, Explained, Fails };

struct ReconcileSummary {
  ReconcileLight light = ReconcileLight::Holds;
  QString text;  // one line for the user

  static ReconcileSummary Of(const ReconcileResult& result);
};
