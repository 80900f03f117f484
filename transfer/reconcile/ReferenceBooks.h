#pragma once

#include "transfer/reconcile/CheckTally.h"
#include "transfer/reconcile/ReconcileResult.h"

class TqorEngine;

// The reference books as the old tables imply them, every column compared:
// - BF_O: one row per object of BASFUND (not the disposed ones when they are
//   left out), its texts, owner and dates;
// - BF_Norm book "i": one entry per entry of the norm list INFONAG whose norm
//   is in INFONA, at its place in the list, with the norm's code, type and
//   value; BF_Norm holds no rows of other books but "c";
// - BF_Norm book "c": the classification's tree in pre-order, class groups,
//   groups and subgroups at their positions (the keys the migration makes
//   for groups and subgroups are matched by their position in the tree, not
//   by their value), each code under its subgroup.
class ReferenceBooks {
 public:
  static ReconcileCheck Objects(TqorEngine& engine, bool skipRetired, const CheckTally::Explains& explains);
  struct NormChecks {
    ReconcileCheck norms;
    ReconcileCheck tree;
  };
  static NormChecks Norms(TqorEngine& engine, const CheckTally::Explains& norms, const CheckTally::Explains& tree);
};
