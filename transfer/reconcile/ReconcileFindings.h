#pragma once

#include "transfer/reconcile/CheckGroup.h"
#include "transfer/reconcile/GroupRunner.h"
#include "transfer/reconcile/ReconcileResult.h"
#include "transfer/reconcile/Reconciliation.h"

#include <QStringList>

#include <map>
#include <vector>

class ReconcileSql;
class TqorEngine;

// What the groups of checks of a scope found, group by group: each check's
// tally under its name, and the figures summed over the group's rows.
class ReconcileFindings {
 public:
  // What a group of checks is about.
  enum class Topic {
    Objects, Origins, Norms, Classification,                    // the reference books
    Closing, BalanceRows, Locations, NormPeriods, Changes,      // the card file
    Counts                                                      // the rows of the new tables
  };

  // Runs the groups of the scope; throws TqorError when a query fails.
  ReconcileFindings(TqorEngine& engine, const ReconcileSql& sql, const Reconciliation::Scope& scope);

  // The new tables of the scope, in the order of Topic::Counts sums.
  static QStringList NewTables(const Reconciliation::Scope& scope);

  ReconcileCheck Check(Topic topic, size_t check) const;
  // The items of a check, holding or not.
  int64_t Items(Topic topic, size_t check) const;
  double Sum(Topic topic, size_t sum) const { return tallies_.at(topic).sums[sum]; }

 private:
  static std::map<Topic, GroupRunner::Plan> PlansFor(const Reconciliation::Scope& scope);

  std::map<Topic, CheckGroup> groups_;
  std::map<Topic, GroupTally> tallies_;
};
