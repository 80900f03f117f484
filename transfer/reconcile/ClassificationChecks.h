#pragma once

#include "transfer/reconcile/CheckGroup.h"

class ReconcileSql;

// The classification tree of book "c" in BF_Norm: class groups (level 1),
// groups (2) and subgroups (3) stand in tree order of norm_Index, each
// group after its class group and each subgroup after its group; a code
// (level -1) names its subgroup's entry in Name. Every code of Codes must
// stand under the entries of its own subgroup, group and class group.
//
// The sum is how many entries of levels 1 to 3 the tree has: one wherever
// the key of that level changes, with the codes in the order in which the
// table component walks them (the class group's number, then every other
// column of the query, texts by their bytes, nulls first).
class ClassificationChecks {
 public:
  static CheckGroup EveryCodeInTree(const ReconcileSql& sql);
};
