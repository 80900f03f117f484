/*
 * Turns plans into tallies, either one after the other on the given engine or side by side on
 * several SQLite connections. Side by side, TasksOf cuts the plans into tasks, the workers in
 * DoTasks draw them from a shared counter, and RunSideBySide adds the buckets' tallies up per plan
 * once all workers have ended. Both ways go through RunGroup, which reads one row of figures and
 * asks for keys only where a check fails.
 */
#include "transfer/reconcile/GroupRunner.h"

#include "data/qor/QorRowSet.h"
#include "data/qor/QorSqliteEngine.h"
#include "data/qor/TqorError.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace {

constexpr int kMostConnections = 8;

QString TextAt(const QorRowSet& rows, uint32_t row, int column) {
  return QString::fromUtf8(rows.Column(column).TextFormAt(row));
}

double NumberAt(const QorRowSet& rows, int column) {
  return rows.RowCount() == 0 ? 0.0 : TextAt(rows, 0, column).toDouble();
}

int64_t CountAt(const QorRowSet& rows, int column) {
  return rows.RowCount() == 0 ? 0 : TextAt(rows, 0, column).toLongLong();
}

}  // namespace

std::vector<GroupTally> GroupRunner::Run(const std::vector<Plan>& plans) {
  const int connections = SideConnections();
  if (connections > 1) return RunSideBySide(plans, connections);
  std::vector<GroupTally> tallies;
  for (const Plan& plan : plans) tallies.push_back(RunGroup(engine_, plan.build(sql_), sql_));
  return tallies;
}

// A result of 0 or 1 sends Run down the serial path, also when hardware_concurrency does not know
// the number and gives 0. With 4 processors there are 4 connections, with 16 there are 8.
int GroupRunner::SideConnections() const {
  if (engine_.DatabaseFile().isEmpty() || engine_.InCommand() || !QorSqliteEngine::ThreadsRunSideBySide()) return 0;
  return std::min(kMostConnections, static_cast<int>(std::thread::hardware_concurrency()));
}

std::vector<GroupRunner::Task> GroupRunner::TasksOf(const std::vector<Plan>& plans, int buckets) const {
  std::vector<Task> tasks;
  // The large ones first, so that the small ones fill the gaps at the end.
  for (size_t plan = 0; plan < plans.size(); ++plan)
    if (plans[plan].perObject)
      for (int bucket = 0; bucket < buckets; ++bucket) tasks.push_back({plan, sql_.ForBucket(bucket, buckets)});
  for (size_t plan = 0; plan < plans.size(); ++plan)
    if (!plans[plan].perObject) tasks.push_back({plan, sql_});
  return tasks;
}

std::vector<GroupTally> GroupRunner::RunSideBySide(const std::vector<Plan>& plans, int connections) {
  Work work{plans, TasksOf(plans, connections), {}, {}, {}, {}};
  // Sized before any worker starts: each task writes only its own element, so the tallies need no
  // lock.
  work.done.resize(work.tasks.size());
  // This thread works too, so that the work is done however few threads
  // the system gives.
  std::vector<std::thread> workers;
  try {
    for (int i = 1; i < connections; ++i) workers.emplace_back([&] { DoTasks(work); });
  } catch (const std::system_error&) {
  }
  DoTasks(work);
  // Joining comes before the throw, as destroying a thread that is still joinable ends the
  // program. After it, reason and done can be read without the lock.
  for (std::thread& worker : workers) worker.join();
  if (work.reason) throw TqorError(*work.reason);
  std::vector<GroupTally> tallies(plans.size());
  for (size_t task = 0; task < work.tasks.size(); ++task) tallies[work.tasks[task].plan].Add(work.done[task]);
  return tallies;
}

// Exceptions are caught here because one that left a thread's function would end the program;
// RunSideBySide throws the first one's text again.
void GroupRunner::DoTasks(Work& work) const {
  try {
    QorSqliteEngine engine(engine_.DatabaseFile());
    engine.Connect();
    // The atomic increment gives each task to one worker only.
    for (size_t task = work.next++; task < work.tasks.size(); task = work.next++) {
      const Task& t = work.tasks[task];
      work.done[task] = RunGroup(engine, work.plans[t.plan].build(t.sql), t.sql);
    }
  } catch (const std::exception& error) {
    const std::lock_guard<std::mutex> lock(work.failure);
    const auto* said = dynamic_cast<const TqorError*>(&error);
    if (!work.reason) work.reason = said != nullptr ? said->Message() : QString::fromUtf8(error.what());
    work.next = work.tasks.size();  // the others stop after their query
  }
}

GroupTally GroupRunner::RunGroup(TqorEngine& engine, const CheckGroup& group, const ReconcileSql& sql) {
  QorRowSet figures;
  engine.Select(group.TallySql(), figures);
  GroupTally tally;
  int column = 0;
  for (size_t check = 0; check < group.checks.size(); ++check) {
    const int64_t items = CountAt(figures, column++);
    // Undoes the packing of TallySql: 3 failing and 10 holding items arrive as 3 * 4294967296 + 10
    // = 12884901898, whose remainder is 10 and quotient 3. This needs fewer than 2^32 holding
    // items per query.
    tally.holds.push_back(items % kFailingItem);
    tally.fails.push_back(items / kFailingItem);
    QStringList keys;
    if (tally.fails.back() > 0) {
      QorRowSet failing;
      engine.Select(group.FirstKeysSql(check, sql), failing);
      for (uint32_t row = 0; row < failing.RowCount(); ++row) keys << TextAt(failing, row, 0);
    }
    tally.keys.push_back(keys);
  }
  // The column goes on from the checks, so the sums must follow them in the query's row.
  for (qsizetype sum = 0; sum < group.sums.size(); ++sum) tally.sums.push_back(NumberAt(figures, column++));
  return tally;
}
