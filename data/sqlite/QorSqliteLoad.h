#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <vector>

class QorColumn;
class QorProgress;
class QorRowSet;
struct sqlite3_stmt;
struct sqlite3_value;

// Reads the rows of a prepared query into a row set: the columns, their
// types and tables from the statement, then the values, each straight from
// the engine's own value object into its column.
class QorSqliteLoad {
 public:
  QorSqliteLoad(sqlite3_stmt& statement, QorRowSet& rows);

  // Steps the statement to its end and returns SQLite's last result code:
  // SQLITE_DONE when every row was read.
  int Run(QorProgress& progress);

  // How a column's table is named among the origins of a row set.
  static QString OriginOf(const QString& schema, const QString& table);

 private:
  // One result column being loaded. A column without declared type takes
  // its type from its first value that is not null.
  struct Column {
    QorColumn* cells;
    bool inferred;   // no declared type
    bool undecided;  // inferred, and only nulls so far
    // The last date-time text read and its value: an object's dates repeat
    // on each of its card records.
    QByteArray lastDateText = QByteArray();
    double lastDate = 0.0;
  };

  static void Append(sqlite3_value* value, Column& column);
  static void AppendDateTime(QByteArrayView text, Column& column);

  sqlite3_stmt& statement_;
  std::vector<Column> columns_;
};
