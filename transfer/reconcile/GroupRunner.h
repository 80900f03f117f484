#pragma once

#include "transfer/reconcile/CheckGroup.h"
#include "transfer/reconcile/ReconcileSql.h"

#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

class TqorEngine;

// Runs the reconciliation's groups of checks and gives their tallies.
//
// On an SQLite file outside a command the groups run side by side, each
// worker on a connection of its own (one per processor, up to eight) that
// only reads, and the checks of the card file for a share of the objects
// per query: SQLite runs a query on one processor only, and the objects are
// independent of each other. Inside a command (whose changes only its own connection
// sees) and on every other engine they run one after the other on the
// engine itself.
class GroupRunner {
 public:
  struct Plan {
    std::function<CheckGroup(const ReconcileSql&)> build;
    bool perObject = false;  // may be made for a share of the objects at a time
  };

  GroupRunner(TqorEngine& engine, ReconcileSql sql) : engine_(engine), sql_(std::move(sql)) {}

  // The tallies in the order of the plans; throws TqorError when a query fails.
  std::vector<GroupTally> Run(const std::vector<Plan>& plans);

 private:
  struct Task {
    size_t plan;
    ReconcileSql sql;
  };
  // What the workers share: the next task to take, each task's tally, and
  // the first failure, which ends the work of all.
  struct Work {
    const std::vector<Plan>& plans;
    const std::vector<Task> tasks;
    std::vector<GroupTally> done;
    std::atomic<size_t> next{0};
    std::mutex failure;
    std::optional<QString> reason;
  };

  int SideConnections() const;
  std::vector<Task> TasksOf(const std::vector<Plan>& plans, int buckets) const;
  std::vector<GroupTally> RunSideBySide(const std::vector<Plan>& plans, int connections);
  // One worker: a connection of its own, and tasks until there are none.
  void DoTasks(Work& work) const;
  static GroupTally RunGroup(TqorEngine& engine, const CheckGroup& group, const ReconcileSql& sql);

  TqorEngine& engine_;
  ReconcileSql sql_;
};
