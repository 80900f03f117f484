#pragma once

#include "tests/TestDatabases.h"

#include <QString>
#include <QStringList>

#include <map>

// The tables a migration reads from and the tables it writes to.
const QStringList& EarlierReleaseTables();
const QStringList& CurrentReleaseTables();

// The content of some tables, each as its rows in text form (as
// TestDatabase::Rows gives them), sorted, so that two snapshots compare equal
// exactly when the tables hold the same rows, whatever their stored order.
// A table that cannot be read is recorded as a single row naming the failure.
struct TableSnapshot {
  std::map<QString, QStringList> tables;

  bool operator==(const TableSnapshot& other) const { return tables == other.tables; }
  bool operator!=(const TableSnapshot& other) const { return !(*this == other); }
  const QStringList& Of(const QString& table) const { return tables.at(table); }
};

TableSnapshot TakeSnapshot(TestDatabase& database, const QStringList& tables);
