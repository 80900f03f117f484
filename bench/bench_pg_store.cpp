// Measures the PostgreSQL engine: storing card-file rows (ID,
// Obj_ID, Date_S, six floats, rec_Lock) by COPY and by multi-row INSERT,
// updating and deleting all of them, and loading them back; and, for
// comparison, inserting them through ODBC into an SQLite file.
//
//   bench_pg_store [ROWS]       (the server from KORMIL_TEST_PG)
#include "data/store/QorDateTime.h"
#include "data/postgres/QorPgEngine.h"
#include "data/odbc/QorOdbcEngine.h"
#include "data/qor/TqorError.h"
#include "tests/PgAdminConnection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

namespace {

// Generates one row set in memory and times it going through each engine. A change set points at a
// row set and lists row and column indexes, so that row set must stay alive and unmoved until the
// store call returns. The PostgreSQL phases depend on their order: the last insert run leaves the
// rows that are then selected, and the loaded set supplies the updates and deletes. Failures
// travel as exceptions up to main, which prints them and returns 1.
const char* const kColumns[] = {"ID", "Obj_ID", "Date_S", "S1", "S2", "S3", "S4", "S5", "S6", "rec_Lock"};

// Expects an empty row set, because the columns are addressed by the indexes 0 to 9 that the first
// loop creates. Each pass of the second loop must append to all ten columns, or their lengths
// would differ.
void FillRows(QorRowSet& rows, int count) {
  for (int c = 0; c < 10; ++c) {
    const TqorFieldType type = c == 0 ? TqorFieldType::Integer
                               : c == 1 || c == 9 ? TqorFieldType::Text
                               : c == 2           ? TqorFieldType::DateTime
                                                  : TqorFieldType::Float;
    rows.AddColumn(QString::fromLatin1(kColumns[c]), type);
  }
  for (int i = 1; i <= count; ++i) {
    rows.Column(0).AppendInteger(i);
    // The number wraps at 5000, so rows 1 and 5001 both hold 000001 after the prefix and the
    // column has many duplicates.
    rows.Column(1).AppendText(QStringLiteral("ОС-%1").arg(i % 5000, 6, 10, QLatin1Char('0')).toUtf8());
    // The fraction is the time of day in seconds over 86400. Row 30 gives 2006-07-01 00:00:30; the
    // day is fixed at 1, so every month is valid.
    rows.Column(2).AppendReal(QorDateTime::EncodeDate(2000 + i % 24, 1 + i % 12, 1) + (i % 86400) / 86400.0);
    for (int c = 3; c < 9; ++c) rows.Column(c).AppendReal(i * 1.25 + c * 0.01);
    rows.Column(9).AppendText(i % 2 ? "0" : "1");
  }
}

// Keeps the address of rows, not a copy. Column 0, the ID, is the key; the caller still has to
// fill in batches.
QorChangeSet Changes(const QorRowSet& rows) {
  QorChangeSet changes;
  changes.rows = &rows;
  changes.table = QStringLiteral("BF_S");
  changes.keyColumn = 0;
  return changes;
}

QorChangeBatch Insert(const QorRowSet& rows) {
  QorChangeBatch batch;
  batch.kind = QorChangeBatch::Kind::Insert;
  for (int c = 0; c < rows.ColumnCount(); ++c) batch.columns.push_back(c);
  for (uint32_t r = 0; r < rows.RowCount(); ++r) batch.rows.push_back(r);
  return batch;
}

// Runs work once. If it throws, no line is printed and the exception goes on to the caller.
void Report(const char* what, int rows, const std::function<void()>& work) {
  QElapsedTimer timer;
  timer.start();
  work();
  const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
  std::printf("%-34s %8d rows %8.2f s %10.0f rows/s\n", what, rows, seconds, rows / seconds);
}

class Schema {
 public:
  // The random eight-digit hexadecimal suffix keeps runs on one server apart.
  explicit Schema(const QUrl& url)
      : name_(QStringLiteral("bench_%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))),
        admin_(url) {
    Exec(QStringLiteral("CREATE SCHEMA %1").arg(name_));
  }
  ~Schema() {
    // An exception leaving a destructor would terminate the program, hiding the error that ended
    // the run.
    try {
      admin_.Exec(QStringLiteral("DROP SCHEMA %1 CASCADE").arg(name_));
    } catch (const std::runtime_error&) {
      // A server gone in the middle of the run keeps the schema.
    }
  }
  Schema(const Schema&) = delete;
  Schema& operator=(const Schema&) = delete;

  const QString& Name() const { return name_; }
  void Exec(const QString& sql) { admin_.Exec(sql); }
  // Starts each insert run with an empty table; the IDs of the previous run would otherwise
  // violate the primary key.
  void Recreate() {
    Exec(QStringLiteral("DROP TABLE IF EXISTS %1.bf_s").arg(name_));
    Exec(QStringLiteral(
             "CREATE TABLE %1.bf_s (ID INTEGER PRIMARY KEY, Obj_ID VARCHAR(20), Date_S TIMESTAMP, "
             "S1 DOUBLE PRECISION, S2 DOUBLE PRECISION, S3 DOUBLE PRECISION, S4 DOUBLE PRECISION, "
             "S5 DOUBLE PRECISION, S6 DOUBLE PRECISION, rec_Lock VARCHAR(1))")
             .arg(name_));
  }

 private:
  QString name_;
  PgAdminConnection admin_;
};

void BenchPostgres(const QUrl& url, const QorRowSet& rows) {
  // Declared before the engines, so it is destroyed after them and the schema is dropped last.
  Schema schema(url);
  QorPgEngine::Settings settings = QorPgEngine::Settings::FromUrl(url, schema.Name());
  const int n = static_cast<int>(rows.RowCount());
  for (const bool copy : {true, false}) {
    settings.copyInserts = copy;
    QorPgEngine engine(settings);
    engine.Connect();
    schema.Recreate();
    QorChangeSet changes = Changes(rows);
    changes.batches = {Insert(rows)};
    Report(copy ? "PostgreSQL insert, COPY" : "PostgreSQL insert, multi-row INSERT", n, [&] { engine.Store(changes); });
  }
  QorPgEngine engine(settings);
  engine.Connect();
  QorRowSet loaded;
  // The columns arrive in table order, so the indexes below match kColumns.
  Report("PostgreSQL select", n, [&] { engine.Select(QStringLiteral("SELECT * FROM bf_s"), loaded); });
  QorChangeBatch update;
  update.kind = QorChangeBatch::Kind::Update;
  update.columns = {1, 3};
  // Taken before the loop, since AppendCopy makes the set grow while it is walked.
  const uint32_t loadedRows = loaded.RowCount();
  for (uint32_t r = 0; r < loadedRows; ++r) {
    // The copy carries the new values and the original row the old key, paired by position in rows
    // and keyRows.
    const uint32_t copy = loaded.AppendCopy(r);
    loaded.Column(3).SetReal(copy, loaded.Column(3).RealAt(r) + 1);
    update.rows.push_back(copy);
    update.keyRows.push_back(r);
  }
  QorChangeSet updates = Changes(loaded);
  updates.batches = {update};
  Report("PostgreSQL update, 2 fields", n, [&] { engine.Store(updates); });
  QorChangeBatch remove;
  remove.kind = QorChangeBatch::Kind::Delete;
  // The copies have the same IDs as the originals and hold the values stored by the update.
  remove.keyRows = update.rows;
  QorChangeSet deletes = Changes(loaded);
  deletes.batches = {remove};
  Report("PostgreSQL delete", n, [&] { engine.Store(deletes); });
}

void BenchOdbc(const QorRowSet& rows) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("bench.db"));
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-sqlite"));
    db.setDatabaseName(path);
    if (!db.open()) throw TqorError(db.lastError().text());
    QSqlQuery(db).exec(QStringLiteral(
        "CREATE TABLE BF_S (ID INTEGER PRIMARY KEY, Obj_ID VARCHAR(20), Date_S TIMESTAMP, S1 DOUBLE, "
        "S2 DOUBLE, S3 DOUBLE, S4 DOUBLE, S5 DOUBLE, S6 DOUBLE, rec_Lock VARCHAR(1))"));
    db.close();
  }
  // Qt wants no QSqlDatabase or QSqlQuery left on a connection being removed, hence the inner
  // block.
  QSqlDatabase::removeDatabase(QStringLiteral("bench-sqlite"));
  QorOdbcEngine::Settings settings;
  settings.database = QStringLiteral("DRIVER=SQLite3;Database=") + path;
  QorOdbcEngine engine(settings);
  engine.Connect();
  QorChangeSet changes = Changes(rows);
  changes.batches = {Insert(rows)};
  Report("ODBC (SQLite) insert, per row", static_cast<int>(rows.RowCount()), [&] { engine.Store(changes); });
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Text that is not a number turns into 0, which gives an empty row set.
  const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 200000;
  QorRowSet rows;
  FillRows(rows, count);
  try {
    const QString uri = qEnvironmentVariable("KORMIL_TEST_PG");
    if (uri.isEmpty())
      std::printf("KORMIL_TEST_PG is not set: PostgreSQL skipped\n");
    else
      BenchPostgres(QUrl(uri), rows);
    BenchOdbc(rows);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
