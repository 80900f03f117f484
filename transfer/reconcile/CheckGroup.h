#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class ReconcileSql;

// One check among those a group makes over its rows: its name and two SQL
// expressions over the group's rows (the subquery "items").
struct CheckColumn {
  QString name;
  QString key;    // the item's key, a text
  QString holds;  // 1 when the check holds for the row's item, 0 when not, NULL when the row is no item of it
};

// Checks that one query's rows answer in a single pass, with figures summed
// over the same rows.
struct CheckGroup {
  QString rows;  // a query, the rows the checks are about
  std::vector<CheckColumn> checks;
  QStringList sums;  // expressions over the rows, summed

  // One row: for each check its items that hold plus kFailingItem times
  // those that fail, then the sums.
  QString TallySql() const;
  // The keys of the first failing items of one check, in byte order.
  QString FirstKeysSql(size_t check, const ReconcileSql& sql) const;
};

// What a group's queries gave, for all its objects or for a bucket of them.
struct GroupTally {
  std::vector<int64_t> holds, fails;
  std::vector<QStringList> keys;
  std::vector<double> sums;

  // Adds the tally of another bucket of the same group.
  void Add(const GroupTally& other);

 private:
  bool added_ = false;  // whether a bucket's tally is in this one
};

inline constexpr int kFirstKeys = 5;
inline constexpr int64_t kFailingItem = int64_t{1} << 32;
