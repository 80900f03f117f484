// The Qt SQL engine on PostgreSQL (the server named by KORMIL_TEST_PG) and on
// ODBC through the SQLite ODBC driver.
#include "data/store/QorDateTime.h"
#include "data/postgres/QorPgEngine.h"
#include "data/odbc/QorOdbcEngine.h"
#include "data/qor/QorSql.h"
#include "data/sqlite/QorSqliteEngine.h"
#include "data/qor/TqorError.h"
#include "tests/PgAdminConnection.h"
#include "tests/TestDatabases.h"
#include "tests/TestSupport.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <variant>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>

namespace {

// The two PostgreSQL values drive the same engine class and differ in Settings::copyInserts, which
// OpenPostgres sets. Odbc runs the ODBC engine against an SQLite file.
enum class Backend { PostgresCopy, PostgresMultiRow, Odbc };

// GoogleTest builds the test's name from this text, so each value needs a name of its own made of
// letters, digits or underscores. The return after the switch serves a value outside the
// enumerators.
std::string BackendName(const testing::TestParamInfo<Backend>& info) {
  switch (info.param) {
    case Backend::PostgresCopy: return "PostgresCopy";
    case Backend::PostgresMultiRow: return "PostgresMultiRow";
    case Backend::Odbc: return "Odbc";
  }
  return "Unknown";
}

void PrintTo(Backend backend, std::ostream* out) { *out << BackendName(testing::TestParamInfo<Backend>(backend, 0)); }

bool IsPostgres(Backend backend) { return backend != Backend::Odbc; }

// Sets TZ for the life of the object, so that any zone conversion of a
// date-time would show.
class ScopedTimeZone {
 public:
  // qgetenv gives an empty array both for an unset variable and for an empty one, so had_
  // remembers which it was. TZ belongs to the whole process, so nested objects must end in the
  // reverse order of their making, as local variables do.
  explicit ScopedTimeZone(const char* zone) : had_(qEnvironmentVariableIsSet("TZ")), old_(qgetenv("TZ")) {
    qputenv("TZ", zone);
    // A changed TZ does not reach the C library's own zone data until tzset reads it again; the
    // destructor needs the same call after putting the old value back.
    tzset();
  }
  ~ScopedTimeZone() {
    if (had_)
      qputenv("TZ", old_);
    else
      qunsetenv("TZ");
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  bool had_;
  QByteArray old_;
};

// The UTC offset of local time in the middle of 2021, to prove TZ took effect.
int SummerOffsetHours() { return QDateTime(QDate(2021, 7, 1), QTime(12, 0)).offsetFromUtc() / 3600; }

// Date and time are passed apart and joined by QorDateTime, so no QDateTime with a zone takes part
// and an hour skipped by the clock keeps its digits.
QString DateTimeText(QDate date, QTime time) { return QorDateTime::ToIso(QorDateTime::FromDateAndTime(date, time)); }

// A fresh database for one test with an administrative connection outside
// the engine: a new schema on the PostgreSQL server, or a new SQLite file
// reached through ODBC.
class Sandbox {
 public:
  // A failure to set up is kept as text instead of leaving the constructor, so that a test can ask
  // Unavailable() and report it. The object may then have no engine at all: a missing
  // KORMIL_TEST_PG throws before Connect() makes one. The random part of the admin name keeps two
  // sandboxes from sharing a Qt connection.
  explicit Sandbox(Backend backend)
      : backend_(backend), admin_(QStringLiteral("qtsql-admin-") + QUuid::createUuid().toString(QUuid::Id128)) {
    try {
      IsPostgres(backend) ? OpenPostgres() : OpenOdbc();
    } catch (const std::exception& error) {
      unavailable_ = QString::fromUtf8(error.what());
    }
  }
  ~Sandbox() {
    // The engine goes first: a connection of its own still holding locks on the tables would make
    // DROP SCHEMA wait. The administrative connection must live until the drop is done.
    engine_.reset();
    // Both conditions are needed: schema_ is filled before the server is reached, so a failed
    // connection leaves a schema name with no connection to drop it by, and ODBC leaves both
    // empty.
    if (pg_ != nullptr && !schema_.isEmpty()) {
      try {
        pg_->Exec(QStringLiteral("DROP SCHEMA %1 CASCADE").arg(schema_));
      } catch (const std::runtime_error&) {
        // A server gone in the middle of a test keeps the schema.
      }
    }
    pg_.reset();
    // The QSqlDatabase made here is a temporary that ends with the statement, so no copy of the
    // connection is left when removeDatabase runs. On PostgreSQL the name was not registered, and
    // both calls do nothing. The folder with the SQLite file goes later, with the members.
    QSqlDatabase::database(admin_, false).close();
    QSqlDatabase::removeDatabase(admin_);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const QString& Unavailable() const { return unavailable_; }
  Backend Kind() const { return backend_; }
  const QString& Schema() const { return schema_; }
  // The PostgreSQL engine's settings.
  const QorPgEngine::Settings& Settings() const { return pgSettings_; }
  // This dereferences engine_, which can be null after a failed setup, so Unavailable() has to be
  // checked first.
  TqorEngine& Engine() { return *engine_; }

  // Statements go through the administrative connection, not the engine under test, so a fault of
  // the engine cannot hide itself in the fixture or in the check. A failure throws and ends the
  // test.
  void Exec(const QString& sql) {
    if (pg_ != nullptr) {
      pg_->Exec(sql);
      return;
    }
    QSqlQuery query(QSqlDatabase::database(admin_));
    if (!query.exec(sql)) throw std::runtime_error((sql + ": " + query.lastError().text()).toStdString());
  }

  // Each row as its values joined by '|', null as <null>, date-times in ISO
  // form, floats shortest.
  QStringList Rows(const QString& sql) {
    QStringList rows;
    // Both kinds of connection give their rows as QVariant lists, so one set of expected texts
    // serves PostgreSQL and SQLite. A row (1, null) becomes "1|<null>".
    for (const QVariantList& row : RowValues(sql)) {
      QStringList values;
      for (const QVariant& value : row) values << Text(value);
      rows << values.join(QLatin1Char('|'));
    }
    return rows;
  }

 private:
  std::vector<QVariantList> RowValues(const QString& sql) {
    if (pg_ != nullptr) return pg_->Rows(sql);
    return QtSqlRows(admin_, sql);
  }

  static QString Text(const QVariant& value) {
    // Null is asked first because a null QVariant still has a type, and its conversion would give
    // an empty text or a zero that looks like a real value.
    if (value.isNull()) return QStringLiteral("<null>");
    switch (value.metaType().id()) {
      case QMetaType::QDateTime: return DateTimeText(value.toDateTime().date(), value.toDateTime().time());
      case QMetaType::Double: return QString::fromLatin1(FloatText(value.toDouble()));
      // The length test keeps short texts as they are: "2021-03-14 02:30:00" has 19 characters and
      // is put into the ISO form, while a bare "2021-03-14" has 10 and is returned unchanged.
      case QMetaType::QString:
        // SQLite keeps date-times as texts, with or without milliseconds.
        if (const auto when = QorDateTime::ParseIso(value.toString()); when && value.toString().size() >= 19)
          return QorDateTime::ToIso(*when);
        return value.toString();
      default: return value.toString();
    }
  }

  void OpenPostgres() {
    const QString uri = qEnvironmentVariable("KORMIL_TEST_PG");
    if (uri.isEmpty()) throw std::runtime_error("KORMIL_TEST_PG is not set: no PostgreSQL server for this test");
    const QUrl url(uri);
    // The name is "t_" and sixteen hexadecimal digits padded with zeros. Being lower-case letters,
    // digits and an underscore, it can stand in SQL without quotes and is not changed by the
    // server's folding of names to lower case.
    schema_ = QStringLiteral("t_%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    pg_ = std::make_unique<PgAdminConnection>(url);
    Exec(QStringLiteral("SET client_min_messages TO warning"));  // the fixture's own notices
    Exec(QStringLiteral("CREATE SCHEMA %1").arg(schema_));
    // From here on, unqualified names in Exec and Rows mean tables of the new schema. The engine
    // has its own connection and gets the same schema through FromUrl below.
    Exec(QStringLiteral("SET search_path TO %1").arg(schema_));
    pgSettings_ = QorPgEngine::Settings::FromUrl(url, schema_);
    // This one flag separates PostgresCopy from PostgresMultiRow: true sends inserts by COPY,
    // false by INSERT statements of many rows.
    pgSettings_.copyInserts = backend_ == Backend::PostgresCopy;
    Connect();
  }

  void OpenOdbc() {
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QODBC")))
      throw std::runtime_error("the Qt ODBC driver is not installed");
    dir_ = std::make_unique<QTemporaryDir>();
    QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), admin_);
    admin.setDatabaseName(dir_->filePath(QStringLiteral("odbc.db")));
    if (!admin.open()) throw std::runtime_error(admin.lastError().text().toStdString());
    Exec(QStringLiteral("CREATE TABLE created_first (x INTEGER)"));  // the file exists before ODBC opens it
    // A full connection string takes the place of a data source name, so the file itself needs no
    // registration; what the machine must have is an ODBC driver registered as SQLite3.
    settings_.database = QStringLiteral("DRIVER=SQLite3;Database=") + admin.databaseName();
    Connect();
  }

  void Connect() {
    if (IsPostgres(backend_))
      engine_ = std::make_unique<QorPgEngine>(pgSettings_);
    else
      engine_ = std::make_unique<QorOdbcEngine>(settings_);
    // The engine's error is turned into a std::runtime_error that carries its message, which the
    // constructor's handler stores for Unavailable().
    try {
      engine_->Connect();
    } catch (const TqorError& error) {
      throw std::runtime_error(error.Message().toStdString());
    }
  }

  Backend backend_;
  QString admin_;                          // ODBC: the Qt SQL connection to the SQLite file
  std::unique_ptr<PgAdminConnection> pg_;  // PostgreSQL: the connection to the server
  // Empty means that the setup went through and the engine is connected.
  QString unavailable_;
  QString schema_;
  QorOdbcEngine::Settings settings_;
  QorPgEngine::Settings pgSettings_;
  std::unique_ptr<QTemporaryDir> dir_;
  // Null until Connect() makes it. If its own Connect fails, the object stays here unconnected.
  std::unique_ptr<TqorEngine> engine_;
};

// ---- Rows in the shape of the card-file table ------------------------------

QString CreateBfS(Backend backend) {
  // PostgreSQL has no type called plain DOUBLE, so the name depends on the backend. QString::arg
  // replaces all places marked %1 at once, which gives the six float columns their type in one
  // call.
  const char* real = IsPostgres(backend) ? "DOUBLE PRECISION" : "DOUBLE";
  return QStringLiteral(
             "CREATE TABLE BF_S (ID INTEGER PRIMARY KEY, Obj_ID VARCHAR(40), Date_S TIMESTAMP, "
             "S1 %1, S2 %1, S3 %1, S4 %1, S5 %1, S6 %1, rec_Lock VARCHAR(10))")
      .arg(QLatin1String(real));
}

// The order is that of CREATE TABLE in CreateBfS. AddBfSColumns, AppendBfSRow and ExpectedBfSRow
// all go by these positions, and the results of SELECT * are compared with them, so a column added
// or moved must change in all of these places.
const char* const kBfSColumns[] = {"ID", "Obj_ID", "Date_S", "S1", "S2", "S3", "S4", "S5", "S6", "rec_Lock"};
constexpr int kBfSWidth = 10;

void AddBfSColumns(QorRowSet& rows) {
  for (int c = 0; c < kBfSWidth; ++c) {
    // Types follow the position: 0 is the integer key, 1 and 9 are texts, 2 is the date-time, and
    // 3 to 8 are the floats S1 to S6.
    const TqorFieldType type = c == 0 ? TqorFieldType::Integer
                               : c == 1 || c == 9 ? TqorFieldType::Text
                               : c == 2           ? TqorFieldType::DateTime
                                                  : TqorFieldType::Float;
    rows.AddColumn(QString::fromLatin1(kBfSColumns[c]), type);
  }
}

// Row i: texts with Cyrillic letters, times of day in the hour that does not
// exist in New York on 14 March 2021, with milliseconds, floats that need all
// seventeen digits, and nulls in every third row's last field.
void AppendBfSRow(QorRowSet& rows, int i) {
  // Each of the ten columns must get one value per call, or the columns would differ in length and
  // later rows would shift. Row 3, for example, has the time 02:03:03.021, S1 =
  // 0.30000000000000004 and a null in rec_Lock; row 4 has 02:04:04.028 and the text "0".
  rows.Column(0).AppendInteger(i);
  rows.Column(1).AppendText(QStringLiteral("Объект №%1").arg(i).toUtf8());
  QorDateTime::Parts when;
  when.year = 2021;
  when.month = 3;
  when.day = 14;
  when.hour = 2;
  when.minute = i % 60;
  when.second = i % 57;
  when.msec = (i * 7) % 1000;
  rows.Column(2).AppendReal(QorDateTime::Encode(when));
  for (int c = 3; c < 9; ++c) rows.Column(c).AppendReal(i * 0.1 + (c - 3) * 0.2);
  if (i % 3 == 0)
    rows.Column(9).AppendNull();
  else
    rows.Column(9).AppendText(QByteArray::number(i % 2));
}

// The expected text comes from the row set that was sent, not from the database. It matches
// Sandbox::Rows as both write null as <null>, date-times in ISO form and join values by '|'.
QString ExpectedBfSRow(const QorRowSet& rows, uint32_t r) {
  QStringList values;
  for (int c = 0; c < kBfSWidth; ++c)
    values << (rows.Column(c).IsNull(r) ? QStringLiteral("<null>") : QString::fromUtf8(rows.Column(c).TextFormAt(r)));
  return values.join(QLatin1Char('|'));
}

QorChangeBatch InsertOf(const QorRowSet& rows, std::vector<int> columns = {}) {
  QorChangeBatch batch;
  batch.kind = QorChangeBatch::Kind::Insert;
  if (columns.empty())
    for (int c = 0; c < rows.ColumnCount(); ++c) columns.push_back(c);
  batch.columns = std::move(columns);
  for (uint32_t r = 0; r < rows.RowCount(); ++r) batch.rows.push_back(r);
  return batch;
}

QorChangeSet ChangesOf(const QorRowSet& rows, const QString& table, std::vector<QorChangeBatch> batches) {
  QorChangeSet changes;
  // The change set holds a pointer, so the row set must live until Store returns.
  changes.rows = &rows;
  changes.table = table;
  // Rows selected from PostgreSQL carry this column as "id", so the lookup depends on IndexOf
  // ignoring case.
  changes.keyColumn = rows.IndexOf(u"ID");
  changes.batches = std::move(batches);
  return changes;
}

QString StoreError(TqorEngine& engine, const QorChangeSet& changes) {
  try {
    engine.Store(changes);
  } catch (const TqorError& error) {
    // An empty result means success to the callers, so an error that comes without a message gets
    // a text of its own and cannot pass for one.
    return error.Message().isEmpty() ? QStringLiteral("(empty message)") : error.Message();
  }
  return QString();
}

// ---- Reading -----------------------------------------------------------------

class QtSqlEngineTest : public testing::TestWithParam<Backend> {};

TEST_P(QtSqlEngineTest, ResultColumnsTakeTheirTypesAndDateTimesStayAsWritten) {
  Sandbox db(GetParam());
  REQUIRE_TEST_DATABASE(db);
  const bool pg = IsPostgres(GetParam());
  db.Exec(QStringLiteral("CREATE TABLE types (n INTEGER, big BIGINT, f %1, s VARCHAR(30), d TIMESTAMP, day DATE)")
              .arg(pg ? "DOUBLE PRECISION" : "DOUBLE"));
  // 9007199254740993 is 2^53 + 1, which a double cannot hold: an integer that went through one
  // would come back as 9007199254740992. 02:30 on 14 March 2021 is a time New York's clocks
  // skipped, so a conversion to local time would move it.
  db.Exec(QStringLiteral(
      "INSERT INTO types VALUES (-7, 9007199254740993, 0.5, 'Основные средства', "
      "'2021-03-14 02:30:00.123', '2020-02-29')"));
  db.Exec(QStringLiteral("INSERT INTO types VALUES (NULL, NULL, NULL, NULL, NULL, NULL)"));

  // Moscow kept one offset through that year and New York changed its clocks on the very day in
  // the row, so the same expectations must hold with and without a skipped hour.
  for (const char* zone : {"Europe/Moscow", "America/New_York"}) {
    SCOPED_TRACE(zone);
    const ScopedTimeZone tz(zone);
    ASSERT_EQ(SummerOffsetHours(), zone[0] == 'E' ? 3 : -4);
    QorRowSet rows;
    db.Engine().Select(QStringLiteral("SELECT n, big, f, s, d, day FROM types ORDER BY n"), rows);
    ASSERT_EQ(rows.ColumnCount(), 6);
    const TqorFieldType expected[] = {TqorFieldType::Integer, TqorFieldType::Integer, TqorFieldType::Float,
                                      TqorFieldType::Text,    TqorFieldType::DateTime, TqorFieldType::DateTime};
    for (int c = 0; c < 6; ++c) EXPECT_EQ(rows.Column(c).Type(), expected[c]) << c;
    ASSERT_EQ(rows.RowCount(), 2u);
    // With two rows, the row with values is at index full and the row of nulls at 1 - full,
    // whichever way the engine sorts nulls.
    const uint32_t full = rows.Column(0).IsNull(0) ? 1 : 0;  // nulls sort first or last by engine
    EXPECT_EQ(rows.Column(0).IntegerAt(full), -7);
    EXPECT_EQ(rows.Column(1).IntegerAt(full), 9007199254740993LL);
    EXPECT_EQ(rows.Column(2).RealAt(full), 0.5);
    EXPECT_EQ(QString::fromUtf8(rows.Column(3).TextAt(full)), QStringLiteral("Основные средства"));
    EXPECT_EQ(rows.Column(4).TextFormAt(full), "2021-03-14 02:30:00.123");
    EXPECT_EQ(rows.Column(5).TextFormAt(full), "2020-02-29 00:00:00");
    for (int c = 0; c < 6; ++c) EXPECT_TRUE(rows.Column(c).IsNull(1 - full)) << c;
  }
}

TEST_P(QtSqlEngineTest, TableNamesAreFoundIgnoringCaseAndUnknownOnesAreRefused) {
  Sandbox db(GetParam());
  REQUIRE_TEST_DATABASE(db);
  // The table is made as bf_o with a column Name, while the store below asks for BF_O and NAME, so
  // both the table's and the column's names have to be matched without regard to case.
  db.Exec(QStringLiteral("CREATE TABLE bf_o (ID INTEGER PRIMARY KEY, Name VARCHAR(20))"));
  QorRowSet rows;
  rows.AddColumn(QStringLiteral("ID"), TqorFieldType::Integer);
  rows.AddColumn(QStringLiteral("NAME"), TqorFieldType::Text);
  rows.Column(0).AppendInteger(1);
  rows.Column(1).AppendText("один");

  db.Engine().Store(ChangesOf(rows, QStringLiteral("BF_O"), {InsertOf(rows)}));
  EXPECT_EQ(db.Rows(QStringLiteral("SELECT ID, Name FROM bf_o")), QStringList{"1|один"});
  const QString error = StoreError(db.Engine(), ChangesOf(rows, QStringLiteral("BF_X"), {InsertOf(rows)}));
  EXPECT_TRUE(error.contains(QStringLiteral("BF_X")) && error.contains(QStringLiteral("не найдена"))) << error.toStdString();
}

// The multi-row setting is left to QtSqlStoreTest, since copyInserts concerns the way rows are
// written and these tests are mainly about reading.
INSTANTIATE_TEST_SUITE_P(Engines, QtSqlEngineTest, testing::Values(Backend::PostgresCopy, Backend::Odbc),
                         BackendName);

// PostgreSQL only: lower-case names and the search path from the connect
// options; timestamptz values read and written in UTC.
TEST(QtSqlEnginePostgresTest, NamesComeInLowerCaseAndTheSearchPathIsTheTestSchema) {
  Sandbox db(Backend::PostgresCopy);
  REQUIRE_TEST_DATABASE(db);
  db.Exec(QStringLiteral("CREATE TABLE BF_S (ID INTEGER, Obj_ID VARCHAR(20))"));
  db.Exec(QStringLiteral("INSERT INTO BF_S VALUES (1, 'a')"));
  QorRowSet rows;
  db.Engine().Select(QStringLiteral("SELECT * FROM BF_S"), rows);
  ASSERT_EQ(rows.ColumnCount(), 2);
  EXPECT_EQ(rows.Column(0).Name(), QStringLiteral("id"));
  EXPECT_EQ(rows.Column(1).Name(), QStringLiteral("obj_id"));
  QorRowSet path;
  db.Engine().Select(QStringLiteral("SHOW search_path"), path);
  // The server shows the path as it was set, so the quotes in the expected text mean that the
  // engine passes the schema as a quoted identifier.
  EXPECT_EQ(path.Column(0).TextFormAt(0), QStringLiteral("\"%1\"").arg(db.Schema()).toUtf8());
}

TEST(QtSqlEnginePostgresTest, TimestampTzIsReadAndWrittenInUtcWhateverTheZones) {
  Sandbox db(Backend::PostgresCopy);
  REQUIRE_TEST_DATABASE(db);
  db.Exec(QStringLiteral("CREATE TABLE stamps (ID INTEGER PRIMARY KEY, Stamp TIMESTAMPTZ)"));
  // 02:30:00.123 at +03 is 23:30:00.123 UTC on the day before. The session's zone is Tokyo and the
  // program's is New York, so a value shifted by either would show a different hour and often a
  // different day.
  db.Exec(QStringLiteral("INSERT INTO stamps VALUES (1, '2021-03-14 02:30:00.123+03')"));
  // The check turns the instant into UTC on the server and formats it there, so it depends neither
  // on the session's zone nor on how a client reads timestamptz.
  const QString utc = QStringLiteral("SELECT ID, to_char(Stamp AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS.MS') "
                                     "FROM stamps ORDER BY ID");
  for (const bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "COPY" : "INSERT");
    QorPgEngine::Settings settings = db.Settings();
    // The options string is replaced as a whole to set the zone, so the search path has to be
    // given again, or the engine would not find stamps in the test's schema.
    settings.connectOptions = QStringLiteral("options='-csearch_path=%1 -cTimeZone=Asia/Tokyo'").arg(db.Schema());
    settings.copyInserts = copy;
    QorPgEngine engine(settings);
    engine.Connect();
    const ScopedTimeZone tz("America/New_York");
    QorRowSet rows;
    engine.Select(QStringLiteral("SELECT ID, Stamp FROM stamps WHERE ID = 1"), rows);
    ASSERT_EQ(rows.RowCount(), 1u);
    EXPECT_EQ(rows.Column(1).TextFormAt(0), "2021-03-13 23:30:00.123");
    // Row 0 stays as it was read and serves as the key row of the update. The two copies become
    // rows 1 and 2: one gets the key 2 and is inserted, the other a new time and is written over
    // key 1.
    const uint32_t added = rows.AppendCopy(0), changed = rows.AppendCopy(0);
    rows.Column(0).SetInteger(added, 2);
    rows.Column(1).SetReal(changed, QorDateTime::Encode({2021, 3, 14, 2, 45, 0, 456}));
    QorChangeBatch insert = InsertOf(rows);
    insert.rows = {added};
    QorChangeBatch update;
    update.kind = QorChangeBatch::Kind::Update;
    update.columns = {1};
    update.rows = {changed};
    update.keyRows = {0};
    engine.Store(ChangesOf(rows, QStringLiteral("stamps"), {update, insert}));
    EXPECT_EQ(db.Rows(utc), (QStringList{"1|2021-03-14 02:45:00.456", "2|2021-03-13 23:30:00.123"}));
    // Both statements put the table back as it was before the loop, so the second pass, with
    // INSERT, can add key 2 again and read the same first value.
    db.Exec(QStringLiteral("DELETE FROM stamps WHERE ID = 2"));
    db.Exec(QStringLiteral("UPDATE stamps SET Stamp = '2021-03-14 02:30:00.123+03'"));
  }
}

// A query that cannot stand inside COPY ( ... ) TO STDOUT, a semicolon in a
// literal, is read row by row: the same query both ways.
QString RowByRow(const QString& query) { return query + QStringLiteral("\n-- ; read row by row"); }

// Date-times read from a server in a zone with summer time, through COPY's
// stream and row by row, are the values an SQLite file gives for the same
// instants written as UTC texts: fractions below the millisecond cut,
// both ends of the calendar, both sides of both changes of the clock.
TEST(QtSqlEnginePostgresTest, DateTimesReadAsFromSqliteByCopyAndRowByRow) {
  Sandbox db(Backend::PostgresCopy);
  REQUIRE_TEST_DATABASE(db);
  struct Case {
    const char* type;
    const char* literal;  // as the server is given it
    const char* utc;      // the same instant as SQLite keeps it
  };
  // Fractions are cut, not rounded: rounding 23:59:59.9996 to milliseconds would carry the value
  // into 1 February, but it must read as 23:59:59.999. The offset +02:30:17 has seconds in it:
  // midnight less 2:30:17 is 21:29:43 on the day before, which a reader of whole minutes would
  // miss.
  const Case cases[] = {
      {"TIMESTAMP", "2001-01-31 23:59:59.9996", "2001-01-31 23:59:59.9996"},
      {"TIMESTAMP", "2001-01-10 12:30:45.000999", "2001-01-10 12:30:45.000999"},
      {"TIMESTAMP", "0001-01-01 00:00:00", "0001-01-01 00:00:00"},
      {"TIMESTAMP", "9999-12-31 23:59:59.999", "9999-12-31 23:59:59.999"},
      {"TIMESTAMP", "2021-03-14 02:30:00.123", "2021-03-14 02:30:00.123"},  // an hour New York skips
      {"TIMESTAMPTZ", "2021-03-14 01:59:59.999-05", "2021-03-14 06:59:59.999"},
      {"TIMESTAMPTZ", "2021-03-14 03:00:00-04", "2021-03-14 07:00:00"},
      {"TIMESTAMPTZ", "2021-11-07 01:30:00.5-04", "2021-11-07 05:30:00.5"},  // the hour lived twice
      {"TIMESTAMPTZ", "2021-11-07 01:30:00.5-05", "2021-11-07 06:30:00.5"},
      {"TIMESTAMPTZ", "1879-06-01 00:00:00+02:30:17", "1879-05-31 21:29:43"},  // local mean time
      {"TIMESTAMPTZ", "0001-01-01 12:00:00+00", "0001-01-01 12:00:00"},
      {"TIMESTAMPTZ", "9999-12-31 12:00:00.0004+00", "9999-12-31 12:00:00"},
      {"DATE", "2020-02-29", "2020-02-29"},
      {"DATE", "0001-01-01", "0001-01-01"},
      {"DATE", "9999-12-31", "9999-12-31"},
  };
  const int count = static_cast<int>(std::size(cases));
  // The column of the result, and of the table, that holds a case's type.
  const auto columnOf = [](const Case& c) {
    const QString type = QString::fromLatin1(c.type);
    return type == "TIMESTAMP" ? 2 : type == "TIMESTAMPTZ" ? 3 : 4;
  };
  // Indexed by columnOf: 2, 3 and 4 are the places of Plain, Zoned and Day in the SELECT list
  // below. The first two names are empty because those places hold the ID and the server's text.
  const QString names[] = {QString(), QString(), QStringLiteral("Plain"), QStringLiteral("Zoned"),
                           QStringLiteral("Day")};
  db.Exec(QStringLiteral("CREATE TABLE stamps (ID INTEGER, Plain TIMESTAMP, Zoned TIMESTAMPTZ, Day DATE)"));
  // Each case fills the one column of its type and leaves the other two null, which lets coalesce
  // find its text. The case's index is the ID, so after ORDER BY the row number is again the case
  // number.
  for (int i = 0; i < count; ++i)
    db.Exec(QStringLiteral("INSERT INTO stamps (ID, %1) VALUES (%2, '%3')")
                .arg(names[columnOf(cases[i])])
                .arg(i)
                .arg(QString::fromLatin1(cases[i].literal)));

  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("stamps.db"));
  QorSqliteEngine sqlite(file);
  {
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &handle), SQLITE_OK);
    // The file is written by plain SQLite calls, so the engine's reading of it is all that the
    // comparison uses. SQLite has no date-time storage and keeps these literals as texts.
    sqlite3_exec(handle, "CREATE TABLE stamps (ID INTEGER, V TIMESTAMP)", nullptr, nullptr, nullptr);
    for (int i = 0; i < count; ++i) {
      const std::string insert = "INSERT INTO stamps VALUES (" + std::to_string(i) + ", '" + cases[i].utc + "')";
      sqlite3_exec(handle, insert.c_str(), nullptr, nullptr, nullptr);
    }
    // The handle is closed before the engine opens the same file.
    sqlite3_close(handle);
  }
  sqlite.Connect();
  QorRowSet fromSqlite;
  sqlite.Select(QStringLiteral("SELECT ID, V FROM stamps ORDER BY ID"), fromSqlite);
  ASSERT_EQ(fromSqlite.RowCount(), static_cast<uint32_t>(count));

  QorPgEngine::Settings settings = db.Settings();
  // The server's session is in a zone with summer time and the program is put in Tokyo below, so a
  // value read through either zone would differ from the UTC text in the SQLite file.
  settings.connectOptions = QStringLiteral("options='-csearch_path=%1 -cTimeZone=America/New_York'").arg(db.Schema());
  QorPgEngine engine(settings);
  engine.Connect();
  const ScopedTimeZone tz("Asia/Tokyo");
  // Column 1 brings the server's own text of the value, which is used in the trace of a failure
  // and not compared.
  const QString query = QStringLiteral("SELECT ID, coalesce(Plain::text, Zoned::text, Day::text), Plain, Zoned, Day "
                                       "FROM stamps ORDER BY ID");
  for (const QString& sql : {query, RowByRow(query)}) {
    SCOPED_TRACE(sql.toStdString());
    QorRowSet rows;
    engine.Select(sql, rows);
    ASSERT_EQ(rows.RowCount(), static_cast<uint32_t>(count));
    for (int i = 0; i < count; ++i) {
      const QorColumn& read = rows.Column(columnOf(cases[i]));
      SCOPED_TRACE(std::string(cases[i].literal) + " read as " + rows.Column(1).TextFormAt(i).toStdString());
      ASSERT_EQ(read.Type(), TqorFieldType::DateTime);
      // A value that cannot be represented would be kept as its text; this makes sure that the
      // comparison below is between two numbers.
      ASSERT_EQ(read.CellStorage(), QorColumn::Storage::Real);
      ASSERT_FALSE(read.IsNull(i));
      // The doubles must be equal to the last bit, without a tolerance, so both engines have to
      // arrive at the number by equivalent arithmetic.
      EXPECT_EQ(read.RealAt(i), fromSqlite.Column(1).RealAt(i));
      EXPECT_EQ(read.TextFormAt(i), fromSqlite.Column(1).TextFormAt(i));
    }
  }
}

// Every kind of value reads the same through COPY's stream, in its binary
// form, as row by row in its text form: texts with the characters COPY's
// text form escapes, binary data, nulls, numbers at their limits, truth
// values, times of day, and values the program cannot represent, kept as
// their texts. A column of a type read only as text makes the whole stream
// go as text.
TEST(QtSqlEnginePostgresTest, ValuesReadTheSameByCopyAsRowByRow) {
  Sandbox db(Backend::PostgresCopy);
  REQUIRE_TEST_DATABASE(db);
  // The first query has the texts that COPY's text form escapes, among them a real '\N', which is
  // that form's mark for null and must come back as two characters. The second has values at or
  // past the edges of types, such as years before Christ, infinities, NaN and 1e400. The third has
  // a json column next to ordinary ones.
  const QString queries[] = {
      QStringLiteral(
          "SELECT * FROM (VALUES "
          "(1, E'tab\\there', E'new\\nline\\rreturn', E'back\\\\slash \\\\N', '\\N', ''::text, "
          "'\\x00ff5c'::bytea, true, 9223372036854775807::bigint, 1.5e308::float8, 12345678901.25::numeric, "
          "'23:59:59.9996'::time, 'infinity'::timestamp, 'Основные средства'::varchar), "
          "(2, NULL, NULL, NULL, NULL, NULL, NULL, false, '-9223372036854775808'::bigint, -0.0::float8, NULL, "
          "'00:00:00'::time, NULL, NULL)"
          ") AS v(n, a, b, c, d, e, f, g, h, i, j, k, l, m) ORDER BY n"),
      QStringLiteral(
          "SELECT * FROM (VALUES "
          "(1, '0044-03-15 BC'::date, '0044-03-15 12:30:00.5 BC'::timestamp, '12345-01-01 01:02:03.000001'::timestamp, "
          "'infinity'::date, '24:00:00'::time, 0.1::float4, 'NaN'::numeric, 1e400::numeric, 4294967295::oid, "
          "(-32768)::int2, '-infinity'::timestamp, 12.340::numeric(10, 3), 'ab'::char(4), '0.000001'::numeric), "
          "(2, '1600-02-29'::date, '1812-09-07 10:15:00.999999'::timestamp, '1999-12-31 23:59:59.9999'::timestamp, "
          "'-infinity'::date, '12:00:00.5'::time, '-3.4e38'::float4, '-1234567.0001'::numeric, 0::numeric, 0::oid, "
          "NULL::int2, '2000-01-01'::timestamp, (-0.5)::numeric(10, 3), NULL::char(4), '1e-20'::numeric)"
          ") AS v(n, a, b, c, d, e, f, g, h, i, j, k, l, m, o) ORDER BY n"),
      QStringLiteral("SELECT 1 AS n, '{\"a\": 1}'::json AS j, 1.5::float8 AS f, '2020-01-01'::timestamp AS t"),
  };
  // ORDER BY fixes the order of the rows, so row r of one reading can be compared with row r of
  // the other; the last query has a single row.
  for (const QString& query : queries) {
    SCOPED_TRACE(query.toStdString());
    QorRowSet byCopy, byRows;
    db.Engine().Select(query, byCopy);
    db.Engine().Select(RowByRow(query), byRows);
    ASSERT_EQ(byCopy.RowCount(), byRows.RowCount());
    ASSERT_GE(byCopy.RowCount(), 1u);
    ASSERT_EQ(byCopy.ColumnCount(), byRows.ColumnCount());
    for (int c = 0; c < byCopy.ColumnCount(); ++c) {
      SCOPED_TRACE(byCopy.Column(c).Name().toStdString());
      EXPECT_EQ(byCopy.Column(c).Name(), byRows.Column(c).Name());
      EXPECT_EQ(byCopy.Column(c).Type(), byRows.Column(c).Type());
      // Storage is compared as well as type, because equal texts could hide one reading that kept
      // a number and another that kept its text.
      EXPECT_EQ(byCopy.Column(c).CellStorage(), byRows.Column(c).CellStorage());
      for (uint32_t r = 0; r < byCopy.RowCount(); ++r) {
        EXPECT_EQ(byCopy.Column(c).IsNull(r), byRows.Column(c).IsNull(r)) << r;
        EXPECT_EQ(byCopy.Column(c).UnreadableAt(r), byRows.Column(c).UnreadableAt(r)) << r;
        EXPECT_EQ(byCopy.Column(c).TextFormAt(r), byRows.Column(c).TextFormAt(r)) << r;
      }
    }
    // Agreement between the two readings would not show a mistake they share, so a few cells are
    // also compared with fixed values. The query is recognised by its address in the array.
    if (&query == &queries[0]) {
      EXPECT_EQ(QString::fromUtf8(byCopy.Column(1).TextAt(0)), QStringLiteral("tab\there"));
      EXPECT_EQ(byCopy.Column(4).TextAt(0), QByteArrayView("\\N"));
      EXPECT_EQ(byCopy.Column(6).UnreadableAt(0), QorColumn::Unreadable::Blob);
    } else if (&query == &queries[1]) {
      EXPECT_EQ(byCopy.Column(2).TextAt(0), QByteArrayView("0044-03-15 12:30:00.5 BC"));
      // The nearest float4 to 0.1, widened as it is, would be about 0.10000000149. Expecting the
      // double 0.1 means that the shortest decimal text of the float4 decides the value, as it
      // does when the row comes as text.
      EXPECT_EQ(byCopy.Column(6).RealAt(0), 0.1);
    }
  }
}

// The server's notices and warnings go with the reason of a failure, in
// the order the server sent them, instead of onto standard error.
TEST(QtSqlEnginePostgresTest, ServerMessagesGoWithTheReason) {
  Sandbox db(Backend::PostgresCopy);
  REQUIRE_TEST_DATABASE(db);
  db.Exec(CreateBfS(Backend::PostgresCopy));
  db.Exec(QStringLiteral(
      "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE NOTICE 'проверка %', NEW.ID; "
      "RAISE WARNING 'сумма не сходится'; RAISE EXCEPTION 'строка отклонена'; END $$"));
  // The trigger raises a notice, a warning and then an exception for the row with ID 3, so one
  // failed store has all three kinds of message to report.
  db.Exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON BF_S FOR EACH ROW EXECUTE FUNCTION refuse()"));
  QorRowSet rows;
  AddBfSColumns(rows);
  AppendBfSRow(rows, 3);

  const QString error = StoreError(db.Engine(), ChangesOf(rows, QStringLiteral("BF_S"), {InsertOf(rows)}));

  EXPECT_TRUE(error.contains(QStringLiteral("строка отклонена"))) << error.toStdString();
  const qsizetype notice = error.indexOf(QStringLiteral("NOTICE: проверка 3"));
  const qsizetype warning = error.indexOf(QStringLiteral("WARNING: сумма не сходится"));
  // indexOf gives -1 for a text not found, so a missing warning also fails the comparison with the
  // notice's place.
  EXPECT_TRUE(notice >= 0 && warning > notice) << error.toStdString();
}

// A statement the server ends, or a connection it closes, by a limit of
// its own is told by that limit (by its SQLSTATE), with its value and what
// to do, the server's words after it: a read that ran past
// statement_timeout, one cancelled where no such limit is set, and one on a
// connection idle past idle_session_timeout. Each engine connects with the
// limit among its server options.
TEST(QtSqlEnginePostgresTest, StatementsTheServerEndsAreToldByTheLimitThatEndedThem) {
  Sandbox db(Backend::PostgresCopy);
  REQUIRE_TEST_DATABASE(db);
  // The expected advice contains ALTER ROLE with this name, so it is quoted in the same way as in
  // SQL if the role needs it.
  const QString user = QorSql::QuoteIdentifier(db.Rows(QStringLiteral("SELECT current_user")).value(0));
  struct Case {
    const char* name;
    const char* options;  // PGOPTIONS
    const char* statement;
    bool idle;            // the server closes the connection before the statement is sent
    QString reason;
  };
  // A limit of 200 milliseconds must be told as 0.2 seconds. A timeout and a cancel request end a
  // statement with the same SQLSTATE, and the second case sets statement_timeout to 0 so that the
  // limit cannot be the cause. There the session cancels itself and then sleeps, which gives the
  // server a point to act on it.
  const Case cases[] = {
      {"StatementTimeout", "-c statement_timeout=200", "SELECT pg_catalog.pg_sleep(30)", false,
       "сервер базы данных прервал запрос, который шел дольше, чем позволяет параметр сервера statement_timeout (0.2 с); "
       "увеличьте statement_timeout для пользователя %1, под которым идет перенос (ALTER ROLE %1 SET "
       "statement_timeout = 0 снимает ограничение), или выполните перенос, когда сервер менее загружен (canceling "
       "statement due to statement timeout)"},
      {"Cancelled", "-c statement_timeout=0",
       "SELECT pg_catalog.pg_cancel_backend(pg_catalog.pg_backend_pid()), pg_catalog.pg_sleep(30)", false,
       "запрос отменен на сервере базы данных другим сеансом или администратором (pg_cancel_backend); выясните, кто "
       "прервал перенос, и повторите его (canceling statement due to user request)"},
      {"IdleSession", "-c idle_session_timeout=200", "SELECT 1", true,
       "сервер базы данных закрыл соединение: оно простояло без запросов, пока программа обрабатывала данные, дольше, "
       "чем позволяет параметр сервера idle_session_timeout (0.2 с); увеличьте idle_session_timeout для пользователя "
       "%1, под которым идет перенос (ALTER ROLE %1 SET idle_session_timeout = 0 снимает ограничение) и повторите "
       "перенос (terminating connection due to idle-session timeout)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString application = QStringLiteral("kormil-limit-") + QUuid::createUuid().toString(QUuid::Id128);
    // libpq reads both variables while it connects. They are set just around Connect() and removed
    // at once, so that connections made later do not take the limit or the name.
    qputenv("PGOPTIONS", c.options);
    qputenv("PGAPPNAME", application.toUtf8());
    QorPgEngine engine(db.Settings());
    engine.Connect();
    qunsetenv("PGOPTIONS");
    qunsetenv("PGAPPNAME");
    // The random application name picks out this engine's session among all those on the server,
    // so the count falls to 0 when that one is closed.
    const QString count = "SELECT count(*) FROM pg_stat_activity WHERE application_name = '" + application + "'";
    // The wait ends when the server has dropped the session or after 12000 polls of 10 ms, at
    // least two minutes. Sending the statement earlier would find the connection alive. If the
    // time runs out, the statement is sent all the same and the check of the reason fails.
    if (c.idle)
      for (int polls = 0; polls < 12000 && db.Rows(count) != QStringList{"0"}; ++polls) QThread::msleep(10);
    QString error;
    try {
      QorRowSet rows;
      engine.Select(QString::fromLatin1(c.statement), rows);
    } catch (const TqorError& failure) {
      error = failure.Message();
    }
    // The text before the reason is left open and the reason must be the whole ending.
    // QString::arg puts the role in both places marked %1; the reason without such a mark comes
    // back unchanged.
    EXPECT_TRUE(error.endsWith(": " + c.reason.arg(user))) << error.toStdString();
  }
}

// Rows read from one table are never stored into another.
TEST(QtSqlEnginePostgresTest, RowsReadFromAnotherTableAreNotStored) {
  Sandbox db(Backend::PostgresCopy);
  REQUIRE_TEST_DATABASE(db);
  db.Exec(CreateBfS(Backend::PostgresCopy));
  // LIKE gives the second table the same columns, so neither names nor types can tell the rows
  // apart and the refusal has to rest on where they were read from.
  db.Exec(QStringLiteral("CREATE TABLE other (LIKE BF_S)"));
  db.Exec(QStringLiteral("INSERT INTO other (ID, Obj_ID) VALUES (1, 'a')"));
  QorRowSet rows;
  db.Engine().Select(QStringLiteral("SELECT * FROM other"), rows);
  // The edited cell makes the row a plausible change to store, and the empty table at the end
  // shows that nothing of it went in.
  rows.Column(rows.IndexOf(u"obj_id")).SetText(0, "b");
  QorChangeBatch insert = InsertOf(rows);

  const QString error = StoreError(db.Engine(), ChangesOf(rows, QStringLiteral("BF_S"), {insert}));

  EXPECT_TRUE(error.contains(QStringLiteral("строки прочитаны из таблицы other"))) << error.toStdString();
  EXPECT_TRUE(db.Rows(QStringLiteral("SELECT * FROM BF_S")).isEmpty());
}

// Inserts by COPY go in its binary form where every column can travel so,
// and store exactly what the text form stores (multi-row INSERT statements
// with text parameters, in a twin table); a batch with one value that the
// binary form cannot carry goes as text, and the server takes or refuses
// it as it would the text.
TEST(QtSqlEnginePostgresTest, InsertsByBinaryCopyStoreWhatTheirTextsStore) {
  Sandbox db(Backend::PostgresCopy);
  REQUIRE_TEST_DATABASE(db);
  const QString columns = QStringLiteral(
      "(ID INTEGER PRIMARY KEY, B BIGINT, I INTEGER, S SMALLINT, F DOUBLE PRECISION, N DOUBLE PRECISION, "
      "T TIMESTAMP, Z TIMESTAMPTZ, D DATE, V VARCHAR(6), C CHAR(3), X TEXT)");
  // The trigger writes down the text of the statement that fired it, once per statement, so the
  // test can see whether COPY ran in its binary form. These notes are part of the store's
  // transaction and vanish when it is undone.
  db.Exec(QStringLiteral("CREATE TABLE seen (tbl TEXT, query TEXT)"));
  db.Exec(QStringLiteral("CREATE FUNCTION note() RETURNS trigger LANGUAGE plpgsql AS "
                         "'BEGIN INSERT INTO seen VALUES (TG_TABLE_NAME, current_query()); RETURN NULL; END'"));
  for (const char* table : {"by_copy", "by_rows"}) {
    db.Exec(QStringLiteral("CREATE TABLE %1 %2").arg(QLatin1String(table), columns));
    db.Exec(QStringLiteral("CREATE TRIGGER noted BEFORE INSERT ON %1 FOR EACH STATEMENT EXECUTE FUNCTION note()")
                .arg(QLatin1String(table)));
  }
  QorPgEngine::Settings textSettings = db.Settings();
  textSettings.copyInserts = false;
  QorPgEngine byRows(textSettings);
  byRows.Connect();
  const ScopedTimeZone tz("America/New_York");

  const auto when = [](int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int msec = 0) {
    return QorDateTime::Encode({year, month, day, hour, minute, second, msec});
  };
  using Cell = std::variant<std::monostate, qint64, double, const char*>;
  // The kind of value in the cell decides how it is appended, not the declared type of the column.
  // That is what lets the later batches put a float in an integer column or a text in a float
  // column; an empty variant becomes a null.
  const auto addRow = [](QorRowSet& rows, const std::vector<Cell>& cells) {
    for (size_t c = 0; c < cells.size(); ++c) {
      QorColumn& column = rows.Column(static_cast<int>(c));
      if (const auto* integer = std::get_if<qint64>(&cells[c]))
        column.AppendInteger(*integer);
      else if (const auto* real = std::get_if<double>(&cells[c]))
        column.AppendReal(*real);
      else if (const auto* text = std::get_if<const char*>(&cells[c]))
        column.AppendText(QByteArray(*text));
      else
        column.AppendNull();
    }
  };
  const auto newRows = [] {
    QorRowSet rows;
    const TqorFieldType I = TqorFieldType::Integer, F = TqorFieldType::Float, T = TqorFieldType::DateTime,
                        S = TqorFieldType::Text;
    int c = 0;
    // Types and names are paired by position and follow the table's order. N is an integer here
    // but DOUBLE PRECISION in the table, so its values must be converted on the way.
    for (const TqorFieldType type : {I, I, I, I, F, I, T, T, T, S, S, S})
      rows.AddColumn(QString::fromLatin1("ID B I S F N T Z D V C X").split(' ')[c++], type);
    return rows;
  };
  const std::monostate null;
  const auto storeBoth = [&](const QorRowSet& rows) {
    return std::pair(StoreError(db.Engine(), ChangesOf(rows, QStringLiteral("by_copy"), {InsertOf(rows)})),
                     StoreError(byRows, ChangesOf(rows, QStringLiteral("by_rows"), {InsertOf(rows)})));
  };
  // The server writes the whole row as one text, so a difference in any column, the padding of
  // CHAR(3) included, shows in the comparison.
  const auto stored = [&](const char* table) {
    return db.Rows(QStringLiteral("SELECT CAST(t AS text) FROM %1 AS t ORDER BY ID").arg(QLatin1String(table)));
  };

  QorRowSet rows = newRows();
  // 9007199254740993 goes to a double column and lies halfway between two doubles, so both ways
  // must round it alike. Other cells test the limits of each integer type, minus zero, and the
  // tab, backslash and '\N' that mean something in COPY's text form.
  addRow(rows, {qint64{1}, std::numeric_limits<qint64>::max(), qint64{INT32_MIN}, qint64{32767}, -0.0,
                qint64{9007199254740993}, -1.25, when(1999, 12, 31, 23, 59, 59, 999), when(2000, 1, 1, 12, 30),
                "Ёлка", "a", "tab\tback\\slash\nnew \\N"});
  addRow(rows, {qint64{2}, std::numeric_limits<qint64>::min(), qint64{INT32_MAX}, qint64{-32768}, 4.9e-324,
                qint64{-1}, when(1, 1, 1), when(9999, 12, 31, 23, 59, 59, 999), when(1600, 2, 29), "", "äбв", ""});
  addRow(rows, {qint64{3}, null, null, null, null, null, null, null, null, null, null, null});
  // "шесть6" has 6 characters but 11 bytes in UTF-8. It fits VARCHAR(6), so the length has to be
  // counted in characters.
  addRow(rows, {qint64{4}, qint64{0}, qint64{0}, qint64{0}, 0.1 + 0.2, qint64{0}, when(1812, 9, 7, 10, 15, 0, 500),
                when(2021, 3, 14, 2, 30, 0, 123), -693593.5, "шесть6", "c", "Основные средства"});
  ASSERT_EQ(storeBoth(rows), std::pair(QString(), QString()));
  EXPECT_EQ(stored("by_copy"), stored("by_rows"));
  // Two empty tables would be equal too, so the number of rows is checked as well.
  EXPECT_EQ(stored("by_copy").size(), 4);
  // One note for each table also means that all four rows went in a single statement.
  EXPECT_EQ(db.Rows(QStringLiteral("SELECT tbl, query LIKE '%FORMAT binary%' FROM seen ORDER BY tbl")),
            (QStringList{"by_copy|true", "by_rows|false"}));

  // Each batch has one value that must go as text.
  struct Fallback {
    const char* what;
    int column;
    Cell value;
    bool taken;
  };
  // taken is the server's verdict on the text of the value, and both ways must agree with it.
  // 2147483648 does not fit INTEGER and is refused, while "1.5" for a float is accepted. "семь 77"
  // has 7 characters, one more than VARCHAR(6) holds.
  const Fallback fallbacks[] = {
      {"an integer beyond integer", 2, qint64{INT32_MAX} + 1, false},
      {"an integer beyond smallint", 3, qint64{-32769}, false},
      {"a date-time before Christ", 6, when(-1, 6, 1), false},
      {"a date-time of the year 10000", 7, when(10000, 1, 1), true},
      {"a float for an integer", 2, 2.0, true},
      {"a text for a float", 4, "1.5", true},
      {"a text too long", 9, "семь 77", false},
  };
  for (const Fallback& fallback : fallbacks) {
    SCOPED_TRACE(fallback.what);
    db.Exec(QStringLiteral("DELETE FROM seen"));
    QorRowSet one = newRows();
    // All cells but the key and the one under test are null, so no other value can be the reason
    // for sending the batch as text.
    std::vector<Cell> cells(12, null);
    cells[0] = qint64{10};
    cells[static_cast<size_t>(fallback.column)] = fallback.value;
    addRow(one, cells);
    const auto [copyError, rowsError] = storeBoth(one);
    EXPECT_EQ(copyError.isEmpty(), fallback.taken) << copyError.toStdString();
    EXPECT_EQ(rowsError.isEmpty(), fallback.taken) << rowsError.toStdString();
    EXPECT_EQ(stored("by_copy"), stored("by_rows"));
    // After a refused batch the trigger's note has been undone with the rows, so the form of the
    // statement can be looked up just for the batches that were taken.
    if (fallback.taken) {
      EXPECT_EQ(db.Rows(QStringLiteral("SELECT query LIKE '%FORMAT binary%' FROM seen WHERE tbl = 'by_copy'")),
                QStringList{"false"});
    }
    // Both tables are cleared of key 10, which the next batch uses again.
    db.Exec(QStringLiteral("DELETE FROM by_copy WHERE ID = 10"));
    db.Exec(QStringLiteral("DELETE FROM by_rows WHERE ID = 10"));
  }
}

// ---- Storing -----------------------------------------------------------------

class QtSqlStoreTest : public testing::TestWithParam<Backend> {};

TEST_P(QtSqlStoreTest, InsertsCrossingTheStatementBoundaryArriveCompleteAndExact) {
  Sandbox db(GetParam());
  REQUIRE_TEST_DATABASE(db);
  db.Exec(CreateBfS(GetParam()));
  // The rows hold times between 02:00 and 03:00 on the day New York skipped that hour, so a
  // conversion to local time while storing would change them.
  const ScopedTimeZone tz("America/New_York");
  QorRowSet rows;
  AddBfSColumns(rows);
  // 2345 rows of ten columns are 23,450 values. Each row is built from its number, so a lost,
  // repeated or swapped row shows up in the comparison with ExpectedBfSRow.
  for (int i = 1; i <= 2345; ++i) AppendBfSRow(rows, i);

  db.Engine().Store(ChangesOf(rows, QStringLiteral("BF_S"), {InsertOf(rows)}));

  QStringList expected;
  for (uint32_t r = 0; r < rows.RowCount(); ++r) expected << ExpectedBfSRow(rows, r);
  const QStringList stored = db.Rows(QStringLiteral("SELECT * FROM BF_S ORDER BY ID"));
  ASSERT_EQ(stored.size(), expected.size());
  EXPECT_EQ(stored, expected);
  // stored[2] is the row with ID 3 and its field 3 is S1. The fixed text guards against a loss of
  // digits that both sides of the comparison above would share.
  EXPECT_EQ(stored[2].section('|', 3, 3), QStringLiteral("0.30000000000000004"));  // 3 * 0.1
}

TEST_P(QtSqlStoreTest, AFailureOnTheLastRowLeavesTheTableAsItWasAndNamesTheReason) {
  Sandbox db(GetParam());
  REQUIRE_TEST_DATABASE(db);
  db.Exec(CreateBfS(GetParam()));
  db.Exec(QStringLiteral("INSERT INTO BF_S (ID, Obj_ID) VALUES (1, 'old'), (5000, 'кто первый')"));
  const QStringList before = db.Rows(QStringLiteral("SELECT * FROM BF_S ORDER BY ID"));
  QorRowSet rows;
  AddBfSColumns(rows);
  for (int i = 2; i <= 2345; ++i) AppendBfSRow(rows, i);
  AppendBfSRow(rows, 5000);  // clashes with the existing row
  // InsertOf takes the rows present now, IDs 2 to 2345 and 5000. It must run before the row for
  // the update is appended, or ID 1 would be inserted too and clash earlier than intended.
  const QorChangeBatch insert = InsertOf(rows);
  // Before the inserts, an update of row 1, to be undone as well.
  QorChangeBatch update;
  update.kind = QorChangeBatch::Kind::Update;
  update.columns = {1};
  AppendBfSRow(rows, 1);
  update.rows = {rows.RowCount() - 1};
  // The same row gives the new text and the key, which works because the key is not among the
  // changed columns.
  update.keyRows = update.rows;

  const QString error = StoreError(db.Engine(), ChangesOf(rows, QStringLiteral("BF_S"), {update, insert}));

  EXPECT_TRUE(error.contains(QStringLiteral("BF_S")) &&
              (error.contains(QStringLiteral("duplicate key")) || error.contains(QStringLiteral("UNIQUE constraint"))))
      << error.toStdString();
  // Both the update of row 1 and the thousands of rows before the clash must be gone, so the store
  // has to be one transaction.
  EXPECT_EQ(db.Rows(QStringLiteral("SELECT * FROM BF_S ORDER BY ID")), before);

  // The connection is usable afterwards.
  QorRowSet next;
  // PostgreSQL refuses further statements in a failed transaction until it is rolled back, so a
  // second store succeeds only if the first one was ended properly.
  AddBfSColumns(next);
  AppendBfSRow(next, 7);
  db.Engine().Store(ChangesOf(next, QStringLiteral("BF_S"), {InsertOf(next)}));
  EXPECT_EQ(db.Rows(QStringLiteral("SELECT ID FROM BF_S ORDER BY ID")), (QStringList{"1", "7", "5000"}));
}

TEST_P(QtSqlStoreTest, InsertsNameOnlyTheirColumnsSoThatDefaultsFillTheRest) {
  Sandbox db(GetParam());
  REQUIRE_TEST_DATABASE(db);
  db.Exec(QStringLiteral("CREATE TABLE bf_p (ID INTEGER PRIMARY KEY, Kind VARCHAR(10) DEFAULT 'обычный', N INTEGER DEFAULT 7)"));
  QorRowSet rows;
  rows.AddColumn(QStringLiteral("ID"), TqorFieldType::Integer);
  rows.AddColumn(QStringLiteral("Kind"), TqorFieldType::Text);
  rows.AddColumn(QStringLiteral("N"), TqorFieldType::Integer);
  for (int i = 1; i <= 3; ++i) {
    rows.Column(0).AppendInteger(i);
    rows.Column(1).AppendText("not sent");
    rows.Column(2).AppendNull();  // not sent either: a null would override the default
  }
  // Columns and rows are given by index: the batch takes ID and Kind of row 2, whose ID is 3. The
  // other batch sends ID alone for rows 0 and 1, so their Kind comes from the table's default, not
  // from the "not sent" in the row set.
  QorChangeBatch withKind = InsertOf(rows, {0, 1});
  withKind.rows = {2};
  QorChangeBatch idOnly = InsertOf(rows, {0});
  idOnly.rows = {0, 1};

  db.Engine().Store(ChangesOf(rows, QStringLiteral("bf_p"), {idOnly, withKind}));

  EXPECT_EQ(db.Rows(QStringLiteral("SELECT ID, Kind, N FROM bf_p ORDER BY ID")),
            (QStringList{"1|обычный|7", "2|обычный|7", "3|not sent|7"}));
}

// Loads BF_S through the engine and returns the row set, so that changes are
// made to rows as the table component would make them.
void LoadBfS(Sandbox& db, QorRowSet& rows) {
  // With IDs that run from 1 without gaps, the order makes row r hold ID r + 1. The callers rely
  // on this when they give key rows as fixed numbers.
  db.Engine().Select(QStringLiteral("SELECT * FROM BF_S ORDER BY ID"), rows);
}

TEST_P(QtSqlStoreTest, UpdatesAndDeletesFindTheirRowsByTheOriginalKey) {
  Sandbox db(GetParam());
  REQUIRE_TEST_DATABASE(db);
  db.Exec(CreateBfS(GetParam()));
  db.Exec(QStringLiteral(
      "INSERT INTO BF_S (ID, Obj_ID, S1, rec_Lock) VALUES (1, 'a', 1.5, 'x'), (2, 'b', 2.5, 'y'), "
      "(3, 'c', 3.5, NULL), (4, 'd', 4.5, 'z'), (5, 'e', 5.5, 'w')"));
  QorRowSet rows;
  LoadBfS(db, rows);
  ASSERT_EQ(rows.RowCount(), 5u);
  // Places are looked up by name because PostgreSQL returns the names in lower case and SQLite as
  // they were declared.
  const int obj = rows.IndexOf(u"Obj_ID"), date = rows.IndexOf(u"Date_S"), s1 = rows.IndexOf(u"S1"),
            lock = rows.IndexOf(u"rec_Lock"), id = rows.IndexOf(u"ID");
  // A change is made on a copy appended to the set. The row as read stays in place, and keyRows
  // points to it for the key the database still has.
  const auto edited = [&](uint32_t row) { return rows.AppendCopy(row); };

  QorChangeBatch deletes;
  deletes.kind = QorChangeBatch::Kind::Delete;
  deletes.keyRows = {1, 3};  // keys 2 and 4
  QorChangeBatch updates;
  updates.kind = QorChangeBatch::Kind::Update;
  updates.columns = {obj, date, s1, lock};
  const uint32_t first = edited(0);
  rows.Column(obj).SetText(first, "а'1");
  rows.Column(date).SetReal(first, QorDateTime::Encode({2021, 3, 14, 2, 30, 0, 123}));
  rows.Column(s1).SetReal(first, 0.1 + 0.2);
  rows.Column(lock).SetNull(first);
  // Both changes name row 2, with ID 3, as their key. A single UPDATE joined to both would leave
  // open which one counts, so the test demands the order of the batch: "second" must remain.
  const uint32_t twice = edited(2), again = edited(2);  // one key twice: the later change wins
  rows.Column(obj).SetText(twice, "first");
  rows.Column(obj).SetText(again, "second");
  updates.rows = {first, twice, again};
  updates.keyRows = {0, 2, 2};
  QorChangeBatch rekey;
  rekey.kind = QorChangeBatch::Kind::Update;
  // The key itself is the changed column. The new value 50 comes from the copy and the old key 5
  // from row 4; looking the row up by the new value would find nothing.
  rekey.columns = {id};
  const uint32_t moved = edited(4);
  rows.Column(id).SetInteger(moved, 50);
  rekey.rows = {moved};
  rekey.keyRows = {4};

  const ScopedTimeZone tz("America/New_York");
  db.Engine().Store(ChangesOf(rows, QStringLiteral("BF_S"), {deletes, updates, rekey}));

  // IDs 2 and 4 are deleted and 5 has become 50. Row 3 keeps S1 = 3.5 though S1 is among the
  // updated columns, because the copy carried the old value with it.
  EXPECT_EQ(db.Rows(QStringLiteral("SELECT ID, Obj_ID, Date_S, S1, rec_Lock FROM BF_S ORDER BY ID")),
            (QStringList{"1|а'1|2021-03-14 02:30:00.123|0.30000000000000004|<null>",
                         "3|second|<null>|3.5|<null>", "50|e|<null>|5.5|w"}));
}

TEST_P(QtSqlStoreTest, AChangeWhoseKeyIsGoneFailsAndUndoesTheWholeStore) {
  Sandbox db(GetParam());
  REQUIRE_TEST_DATABASE(db);
  db.Exec(CreateBfS(GetParam()));
  db.Exec(QStringLiteral("INSERT INTO BF_S (ID, Obj_ID) VALUES (1, 'a'), (2, 'b')"));
  QorRowSet rows;
  LoadBfS(db, rows);
  const int obj = rows.IndexOf(u"Obj_ID");
  const uint32_t changed = rows.AppendCopy(0);
  rows.Column(obj).SetText(changed, "changed");
  const uint32_t gone = rows.AppendCopy(1);
  // This copy is used as a key row, so the store looks for ID 99 and matches no record.
  rows.Column(rows.IndexOf(u"ID")).SetInteger(gone, 99);  // the key row names 99, which does not exist

  for (const QorChangeBatch::Kind kind : {QorChangeBatch::Kind::Update, QorChangeBatch::Kind::Delete}) {
    QorChangeBatch good;
    good.kind = QorChangeBatch::Kind::Update;
    good.columns = {obj};
    good.rows = {changed};
    good.keyRows = {0};
    QorChangeBatch bad;
    bad.kind = kind;
    if (kind == QorChangeBatch::Kind::Update) {
      bad.columns = {obj};
      bad.rows = {gone};
    }
    bad.keyRows = {gone};
    // The good update comes first and would succeed by itself, so the rows read back as 'a' and
    // 'b' prove that it was undone. This also gives the pass with Delete the same start as the one
    // with Update.
    const QString error = StoreError(db.Engine(), ChangesOf(rows, QStringLiteral("BF_S"), {good, bad}));
    EXPECT_TRUE(error.contains(QStringLiteral("\"99\"")) && error.contains(QStringLiteral("0 раз"))) << error.toStdString();
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT ID, Obj_ID FROM BF_S ORDER BY ID")), (QStringList{"1|a", "2|b"}));
  }
}

// A trigger that quietly skips a row lets its statement succeed; the count
// of rows it changed tells, and the whole store is undone.
TEST_P(QtSqlStoreTest, RowsATriggerSkipsFailTheWholeStore) {
  const bool pg = IsPostgres(GetParam());
  for (const char* when : {"INSERT", "UPDATE", "DELETE"}) {
    SCOPED_TRACE(when);
    // Each kind of statement gets a database of its own, so one trigger is in place at a time.
    Sandbox db(GetParam());
    REQUIRE_TEST_DATABASE(db);
    db.Exec(CreateBfS(GetParam()));
    db.Exec(QStringLiteral("INSERT INTO BF_S (ID, Obj_ID) VALUES (1, 'a'), (2, 'b')"));
    if (pg) {
      // NEW is null in a delete and OLD in an insert, so COALESCE finds the ID in all three cases.
      // Returning NULL from a BEFORE trigger skips that row without an error; returning the row
      // lets it through.
      db.Exec(QStringLiteral("CREATE FUNCTION skip() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                             "IF COALESCE(NEW.ID, OLD.ID) IN (2, 7) THEN RETURN NULL; END IF; "
                             "RETURN COALESCE(NEW, OLD); END $$"));
      db.Exec(QStringLiteral("CREATE TRIGGER skip BEFORE %1 ON BF_S FOR EACH ROW EXECUTE FUNCTION skip()").arg(when));
    } else {
      // RAISE(IGNORE) is SQLite's way to drop the row and carry on. A delete has no NEW row, so
      // its condition must read OLD.
      db.Exec(QStringLiteral("CREATE TRIGGER skip BEFORE %1 ON BF_S WHEN %2.ID IN (2, 7) BEGIN SELECT RAISE(IGNORE); END")
                  .arg(when, QLatin1String(qstrcmp(when, "DELETE") == 0 ? "OLD" : "NEW")));
    }
    const QStringList before = db.Rows(QStringLiteral("SELECT * FROM BF_S ORDER BY ID"));
    QorRowSet rows;
    LoadBfS(db, rows);
    QorChangeBatch batch;
    batch.kind = qstrcmp(when, "INSERT") == 0   ? QorChangeBatch::Kind::Insert
                 : qstrcmp(when, "UPDATE") == 0 ? QorChangeBatch::Kind::Update
                                                : QorChangeBatch::Kind::Delete;
    if (batch.kind == QorChangeBatch::Kind::Insert) {
      // Two rows were loaded, so these four take the indexes 2 to 5. The one with ID 7 is skipped
      // by the trigger, which gives 4 expected and 3 written.
      for (const int id : {5, 6, 7, 8}) AppendBfSRow(rows, id);
      // The whole batch is replaced, its kind set to Insert again, and its rows are then narrowed
      // to the new ones, as the loaded rows 0 and 1 are in the table already.
      batch = InsertOf(rows);
      batch.rows = {2, 3, 4, 5};
    } else {
      batch.keyRows = {0, 1};
      if (batch.kind == QorChangeBatch::Kind::Update) {
        batch.columns = {rows.IndexOf(u"Obj_ID")};
        for (const uint32_t row : {0u, 1u}) {
          // The copies are appended at the end, so rows 0 and 1 stay as the keys; the trigger lets
          // ID 1 pass and skips ID 2.
          batch.rows.push_back(rows.AppendCopy(row));
          rows.Column(batch.columns.front()).SetText(batch.rows.back(), "changed");
        }
      }
    }

    const QString error = StoreError(db.Engine(), ChangesOf(rows, QStringLiteral("BF_S"), {batch}));

    // Inserts are judged by the count for the batch, since a new row has no earlier key to look
    // for. Updates and deletes can name the record, here the one with key 2.
    const QString expected = batch.kind == QorChangeBatch::Kind::Insert
                                 ? QStringLiteral("пропустил строки: ожидалось 4, записано 3")
                                 : QStringLiteral("запись с ключом \"2\" найдена 0 раз вместо одного (ее нет в таблице, или ее "
                                                  "пропустил триггер таблицы)");
    EXPECT_TRUE(error.contains(expected)) << error.toStdString();
    EXPECT_EQ(db.Rows(QStringLiteral("SELECT * FROM BF_S ORDER BY ID")), before);
  }
}

TEST_P(QtSqlStoreTest, UpdatesOfThousandsOfRowsAllArrive) {
  Sandbox db(GetParam());
  REQUIRE_TEST_DATABASE(db);
  db.Exec(CreateBfS(GetParam()));
  QorRowSet source;
  AddBfSColumns(source);
  for (int i = 1; i <= 5100; ++i) AppendBfSRow(source, i);
  db.Engine().Store(ChangesOf(source, QStringLiteral("BF_S"), {InsertOf(source)}));
  QorRowSet rows;
  LoadBfS(db, rows);
  ASSERT_EQ(rows.RowCount(), 5100u);
  QorChangeBatch updates;
  updates.kind = QorChangeBatch::Kind::Update;
  updates.columns = {rows.IndexOf(u"Obj_ID"), rows.IndexOf(u"S6")};
  // The bound is a fixed number because each turn appends a row: a loop up to RowCount() would not
  // end. The copy of row r gets the index 5100 + r.
  for (uint32_t r = 0; r < 5100; ++r) {
    const uint32_t copy = rows.AppendCopy(r);
    rows.Column(updates.columns[0]).SetText(copy, "u" + QByteArray::number(r + 1));
    rows.Column(updates.columns[1]).SetReal(copy, -static_cast<double>(r + 1) / 4.0);
    updates.rows.push_back(copy);
    updates.keyRows.push_back(r);
  }

  db.Engine().Store(ChangesOf(rows, QStringLiteral("BF_S"), {updates}));

  const QStringList stored = db.Rows(QStringLiteral("SELECT ID, Obj_ID, S6, S1 FROM BF_S ORDER BY ID"));
  ASSERT_EQ(stored.size(), 5100);
  // Record 1 must read "1|u1|-0.25|0.1". The key and S1, which is not among the updated columns,
  // show that each change reached its own record and left the rest alone.
  for (int i = 1; i <= 5100; ++i)
    ASSERT_EQ(stored[i - 1], QStringLiteral("%1|u%1|%2|%3").arg(i).arg(FloatText(-i / 4.0), FloatText(i * 0.1)));
}

TEST_P(QtSqlStoreTest, TextsWithQuotesSeparatorsAndSqlArriveUnchanged) {
  Sandbox db(GetParam());
  REQUIRE_TEST_DATABASE(db);
  db.Exec(QStringLiteral("CREATE TABLE notes (ID INTEGER PRIMARY KEY, Body VARCHAR(200))"));
  // The texts hold what each way of sending could take for syntax: quotes and SQL for statements
  // put together as text, "\N" and "\." for COPY, which reads them as null and as the end of the
  // data, and "$1", "?" and ":name" for parameters. The empty text must not turn into a null.
  const QStringList texts = {
      "O'Brien", "two '' quotes", "a\"b\"", "x'); DROP TABLE notes; --", "; DELETE FROM notes;",
      "back\\slash \\N \\.", "tab\there", "line\nbreak\r\n", "{\"json\": [1, \"\\u0041\"]}",
      "$1 ? :name @p", "Ёлка — «ёж»", "", " padded  "};
  QorRowSet rows;
  rows.AddColumn(QStringLiteral("ID"), TqorFieldType::Integer);
  rows.AddColumn(QStringLiteral("Body"), TqorFieldType::Text);
  for (int i = 0; i < texts.size(); ++i) {
    rows.Column(0).AppendInteger(i);
    rows.Column(1).AppendText(texts[i].toUtf8());
  }
  db.Engine().Store(ChangesOf(rows, QStringLiteral("notes"), {InsertOf(rows)}));
  QStringList expected;
  for (int i = 0; i < texts.size(); ++i) expected << QStringLiteral("%1|%2").arg(i).arg(texts[i]);
  EXPECT_EQ(db.Rows(QStringLiteral("SELECT ID, Body FROM notes ORDER BY ID")), expected);

  // The same texts again as updates, each row taking the next row's text.
  QorChangeBatch updates;
  updates.kind = QorChangeBatch::Kind::Update;
  updates.columns = {1};
  expected.clear();
  for (int i = 0; i < texts.size(); ++i) {
    // Text i moves to record i - 1, and the last record takes the first text by the remainder:
    // record 12 gets "O'Brien". Each record so gets a text different from its own, and an update
    // that did nothing would be noticed.
    const uint32_t copy = rows.AppendCopy(static_cast<uint32_t>(i));
    rows.Column(1).SetText(copy, texts[(i + 1) % texts.size()].toUtf8());
    updates.rows.push_back(copy);
    updates.keyRows.push_back(static_cast<uint32_t>(i));
    expected << QStringLiteral("%1|%2").arg(i).arg(texts[(i + 1) % texts.size()]);
  }
  db.Engine().Store(ChangesOf(rows, QStringLiteral("notes"), {updates}));
  EXPECT_EQ(db.Rows(QStringLiteral("SELECT ID, Body FROM notes ORDER BY ID")), expected);
}

// Here PostgreSQL runs twice, since copyInserts gives it two ways to insert and both must pass the
// same tests.
INSTANTIATE_TEST_SUITE_P(Engines, QtSqlStoreTest,
                         testing::Values(Backend::PostgresCopy, Backend::PostgresMultiRow, Backend::Odbc),
                         BackendName);

// ---- Connecting ----------------------------------------------------------------

TEST(QtSqlEngineConnectTest, FailuresGiveTheReasonButNeverThePassword) {
  // The random password cannot turn up in a message by chance, so finding it there means that it
  // was let out.
  const QByteArray marker = "Pw-" + QUuid::createUuid().toString(QUuid::Id128).left(12).toLatin1();
  const QString pg = qEnvironmentVariable("KORMIL_TEST_PG");
  // With no server named, this address merely fills in the settings; the case that needs an answer
  // from a server is passed over in the loop.
  const QUrl url(pg.isEmpty() ? QStringLiteral("postgresql://kormil@127.0.0.1:54329/kormil_test") : pg);
  const bool hadPassword = qEnvironmentVariableIsSet("PGPASSWORD");
  const QByteArray oldPassword = qgetenv("PGPASSWORD");
  // libpq takes the password from this variable when the settings give none, so the PostgreSQL
  // cases have a password without any of them setting it.
  qputenv("PGPASSWORD", marker);

  struct Case {
    const char* name;
    std::function<std::unique_ptr<TqorEngine>()> engine;
    const char* reason;  // a part of the driver's reason
    bool needsServer;
    std::optional<TqorErrorKind> kind;  // PostgreSQL's, by libpq's own state
  };
  // The settings are copied into the returned function because it is called later in the loop,
  // when the local s no longer exists. mid(1) takes the slash off the URL's path, so
  // "/kormil_test" names the database kormil_test.
  const auto postgres = [&](int port, const QString& user, const QString& options) {
    QorPgEngine::Settings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = port;
    s.user = user;
    s.database = url.path().mid(1);
    s.connectOptions = options;
    return [s] { return std::make_unique<QorPgEngine>(s); };
  };
  QorOdbcEngine::Settings odbcSettings;
  // ODBC puts a value in braces when it contains a semicolon, so the password here is the marker
  // and ";x" together, and it has to be recognised as one value.
  odbcSettings.database = QStringLiteral("DRIVER=NoSuchOdbcDriver;Database=x.db;PWD={%1;x}").arg(QString::fromLatin1(marker));
  // The port 1 case expects no server to be listening there. In the third case the password is
  // also given as sslmode: libpq repeats a wrong sslmode value in its message, so it would bring
  // the password into the reason unless it is taken out.
  const Case cases[] = {
      {"wrong port", postgres(1, url.userName(), QString()), "127.0.0.1", false, TqorErrorKind::Unreachable},
      {"wrong user", postgres(url.port(5432), QStringLiteral("no_such_role"), QString()), "no_such_role", true,
       TqorErrorKind::Authentication},
      // An option libpq refuses before it tries to connect.
      {"echoed option", postgres(url.port(5432), url.userName(),
                                 QStringLiteral("password=%1;sslmode=%1").arg(QString::fromLatin1(marker))),
       "sslmode", false, TqorErrorKind::Other},
      {"odbc", [&] { return std::make_unique<QorOdbcEngine>(odbcSettings); }, "NoSuchOdbcDriver", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsServer && pg.isEmpty()) continue;
    const std::unique_ptr<TqorEngine> made = c.engine();
    TqorEngine& engine = *made;
    QString error;
    // This stays empty if Connect() does not throw, so a connection that succeeds against
    // expectation fails the comparison of kinds too, and the empty error fails the search for the
    // reason.
    std::optional<TqorErrorKind> kind;
    try {
      engine.Connect();
    } catch (const TqorError& e) {
      error = e.Message();
      kind = e.Kind();
    }
    EXPECT_FALSE(engine.IsConnected());
    EXPECT_TRUE(error.contains(QString::fromLatin1(c.reason))) << error.toStdString();
    // The ODBC case has no expected kind, and what it gives is left unchecked.
    if (c.kind) {
      EXPECT_EQ(kind, c.kind) << error.toStdString();
    }
    EXPECT_FALSE(error.contains(QString::fromLatin1(marker))) << error.toStdString();
    // The description is another text that is built from the settings and may be shown, so it must
    // not carry the password either.
    EXPECT_FALSE(engine.Description().contains(QString::fromLatin1(marker))) << engine.Description().toStdString();
  }
  // A variable that was not set has to be removed again: left empty, it would still count as set
  // for the tests that follow.
  if (hadPassword)
    qputenv("PGPASSWORD", oldPassword);
  else
    qunsetenv("PGPASSWORD");
}

}  // namespace
