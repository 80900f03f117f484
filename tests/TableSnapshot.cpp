/*
 * Reads whole tables through TestDatabase::Rows into sorted text, for comparing a database before
 * and after an action. The two fixed lists can be joined to cover both releases in one snapshot.
 * Sorting is needed because a SELECT without ORDER BY promises no order.
 */
#include "tests/TableSnapshot.h"

#include <exception>

const QStringList& EarlierReleaseTables() {
  static const QStringList tables{QStringLiteral("BASFUND"),     QStringLiteral("BASFSUM"),
                                  QStringLiteral("INFONA"),      QStringLiteral("INFONAG"),
                                  QStringLiteral("Codes"),       QStringLiteral("Classgroups"),
                                  QStringLiteral("Groups"),      QStringLiteral("Classsubgroups"),
                                  QStringLiteral("Param")};
  return tables;
}

const QStringList& CurrentReleaseTables() {
  static const QStringList tables{QStringLiteral("BF_O"), QStringLiteral("BF_Norm"), QStringLiteral("BF_W"),
                                  QStringLiteral("BF_H"), QStringLiteral("BF_S")};
  return tables;
}

TableSnapshot TakeSnapshot(TestDatabase& database, const QStringList& tables) {
  TableSnapshot snapshot;
  for (const QString& table : tables) {
    QStringList rows;
    try {
      rows = database.Rows(QStringLiteral("SELECT * FROM ") + table);
      rows.sort();
    } catch (const std::exception& error) {
      // A failure does not end the snapshot: the other tables are still read, and a table missing
      // both times compares equal if the error text is the same.
      rows = QStringList{QStringLiteral("<unreadable: ") + QString::fromUtf8(error.what()) + QLatin1Char('>')};
    }
    snapshot.tables[table] = rows;
  }
  return snapshot;
}
