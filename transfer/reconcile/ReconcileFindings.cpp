/*
 * Chooses the groups of checks for a scope, runs them through GroupRunner and keeps the results by
 * topic. The constructor does all the querying; Check, Items and Sum afterwards only read the two
 * maps, taking a check's name from its group and its figures from its tally. Asking for a topic
 * outside the scope throws std::out_of_range from at().
 */
#include "transfer/reconcile/ReconcileFindings.h"

#include "transfer/reconcile/BalanceRowChecks.h"
#include "transfer/reconcile/CardRecordChecks.h"
#include "transfer/reconcile/ClassificationChecks.h"
#include "transfer/reconcile/ClosingChecks.h"
#include "transfer/reconcile/NormChecks.h"
#include "transfer/reconcile/ObjectChecks.h"
#include "transfer/reconcile/PeriodChecks.h"
#include "transfer/reconcile/ReconcileSql.h"
#include "transfer/reconcile/TableCounts.h"

ReconcileFindings::ReconcileFindings(TqorEngine& engine, const ReconcileSql& sql, const Reconciliation::Scope& scope) {
  std::vector<Topic> topics;
  std::vector<GroupRunner::Plan> plans;
  // Topics and plans are filled in step, since Run gives its tallies in the order of the plans and
  // the last loop matches them by index.
  for (const auto& [topic, plan] : PlansFor(scope)) {
    topics.push_back(topic);
    plans.push_back(plan);
    // This copy is kept for the names of the checks; the runner builds the group again, once per
    // bucket where it splits the objects.
    groups_[topic] = plan.build(sql);
  }
  const std::vector<GroupTally> tallies = GroupRunner(engine, sql).Run(plans);
  for (size_t i = 0; i < topics.size(); ++i) tallies_[topics[i]] = tallies[i];
}

QStringList ReconcileFindings::NewTables(const Reconciliation::Scope& scope) {
  QStringList tables;
  if (scope.reference) tables << "BF_O" << "BF_Norm";
  if (scope.cardFile) tables << "BF_W" << "BF_H" << "BF_S";
  return tables;
}

ReconcileCheck ReconcileFindings::Check(Topic topic, size_t check) const {
  const GroupTally& tally = tallies_.at(topic);
  return {groups_.at(topic).checks[check].name, tally.holds[check], tally.fails[check], tally.keys[check], QString()};
}

int64_t ReconcileFindings::Items(Topic topic, size_t check) const {
  return tallies_.at(topic).holds[check] + tallies_.at(topic).fails[check];
}

std::map<ReconcileFindings::Topic, GroupRunner::Plan> ReconcileFindings::PlansFor(const Reconciliation::Scope& scope) {
  std::map<Topic, GroupRunner::Plan> plans;
  if (scope.reference) {
    // The flag false makes a group run once over all its rows. It may be true only where the
    // group's query limits its objects with InBucket: otherwise each of 8 buckets would count
    // every item, and the added tallies would be 8 times too large.
    plans[Topic::Objects] = {&ObjectChecks::EveryObjectMoved, false};
    plans[Topic::Origins] = {&ObjectChecks::NothingElse, false};
    plans[Topic::Norms] = {&NormChecks::EveryEntryMoved, false};
    plans[Topic::Classification] = {&ClassificationChecks::EveryCodeInTree, false};
  }
  if (scope.cardFile) {
    // The large ones per share of the objects; the periods are few.
    plans[Topic::Closing] = {&ClosingChecks::LastRowClosesAsCard, true};
    plans[Topic::BalanceRows] = {&BalanceRowChecks::ChainedMonths, true};
    plans[Topic::Changes] = {&CardRecordChecks::EveryChangeStartsPeriod, true};
    plans[Topic::Locations] = {[](const ReconcileSql& sql) { return PeriodChecks::FollowEachOther(sql, "BF_W"); }, false};
    plans[Topic::NormPeriods] = {[](const ReconcileSql& sql) { return PeriodChecks::FollowEachOther(sql, "BF_H"); },
                                false};
  }
  const QStringList tables = NewTables(scope);
  // The list is captured by value because the plan is run after this function has returned.
  plans[Topic::Counts] = {[tables](const ReconcileSql&) { return TableCounts::RowsOf(tables); }, false};
  return plans;
}
