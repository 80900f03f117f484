/*
 * Loads query results into row sets and saves change sets through Qt SQL, on PostgreSQL (QPSQL) or
 * an ODBC source (QODBC). Store looks up the table and its columns, opens one transaction and
 * hands the batches in order to StoreBatch, which picks how to write each: COPY or multi-row
 * INSERT for PostgreSQL inserts, JSON statements for its updates and deletes, one statement per
 * row otherwise. Target carries the quoted names and timestamptz marks, indexed by row set column,
 * from the lookup to these writers. A failure while writing reaches Store as an exception, and
 * Store rolls the transaction back.
 */
#include "data/qor/QorQtSqlEngine.h"

#include "data/VectorState.h"
#include "data/qor/OdbcConnectionString.h"
#include "data/qor/QorDateTime.h"
#include "data/qor/QorSaveHook.h"
#include "data/qor/TqorError.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

namespace {

constexpr int kTimestampTzOid = 1184;
// Multi-row INSERT statements: rows per statement, and PostgreSQL's limit
// on the parameters of one statement.
constexpr size_t kMaxRowsPerInsert = 1000;
constexpr size_t kMaxParameters = 65535;
// Updates and deletes: rows per statement, and the size of their JSON text.
constexpr size_t kMaxRowsPerJson = 5000;
constexpr qsizetype kMaxJsonBytes = 8 << 20;
// COPY data is sent in pieces of about this size.
constexpr qsizetype kCopyPieceBytes = 1 << 20;

QString NextConnectionName() {
  // Qt registers connections by name for the whole process, and a second one under a name in use
  // would replace the first. The counter gives each engine its own name, starting with
  // kormil-qtsql-1.
  static std::atomic<int> counter{0};
  return QStringLiteral("kormil-qtsql-%1").arg(++counter);
}

// ---- Connection strings ----------------------------------------------------

bool IsPasswordKey(const QString& key) {
  return key.compare(QLatin1String("PWD"), Qt::CaseInsensitive) == 0 ||
         key.compare(QLatin1String("PASSWORD"), Qt::CaseInsensitive) == 0;
}

QStringList PasswordsIn(const QString& connectionString) {
  QStringList passwords;
  for (const OdbcConnectionString::Part& part : OdbcConnectionString::Parts(connectionString))
    if (IsPasswordKey(part.key) && !part.value.isEmpty()) passwords << part.value;
  return passwords;
}

QString WithoutPasswords(const QString& connectionString) {
  QStringList kept;
  // "Driver=X;PWD=abc;Server=s" gives "Driver=X;Server=s"; blank parts between semicolons are
  // dropped too.
  for (const OdbcConnectionString::Part& part : OdbcConnectionString::Parts(connectionString))
    if (!IsPasswordKey(part.key) && !part.text.trimmed().isEmpty()) kept << part.text.trimmed();
  return kept.join(QLatin1Char(';'));
}

// ---- Reading results -------------------------------------------------------

TqorFieldType FieldType(QMetaType type) {
  // Types without a case here, such as bool and byte arrays, become Text columns.
  switch (type.id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar: return TqorFieldType::Integer;
    case QMetaType::Double:
    case QMetaType::Float: return TqorFieldType::Float;
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime: return TqorFieldType::DateTime;
    default: return TqorFieldType::Text;
  }
}

// A date and time of day as they are written, whatever zone Qt attached to
// them. A date the driver could not read becomes null.
void AppendDateTime(QorColumn& cells, QDate date, QTime time) {
  if (!date.isValid()) return cells.AppendNull();
  // A valid date without a valid time counts as midnight.
  cells.AppendReal(QorDateTime::FromDateAndTime(date, time.isValid() ? time : QTime(0, 0)));
}

// A text in a typed column keeps its value when it is one of that type.
void AppendString(QorColumn& cells, const QString& value) {
  const QByteArray utf8 = value.toUtf8();
  bool ok = false;
  switch (cells.Type()) {
    case TqorFieldType::Integer: {
      const qint64 number = utf8.toLongLong(&ok);
      // The number has to print back as the same text: "42" becomes an integer, while "007" and
      // "+5" stay texts and keep their characters.
      if (ok && QByteArray::number(number) == utf8) return cells.AppendInteger(number);
      break;
    }
    case TqorFieldType::Float: {
      // Here the spelling is not compared, so "1.50" becomes 1.5.
      const double number = utf8.toDouble(&ok);
      if (ok) return cells.AppendReal(number);
      break;
    }
    case TqorFieldType::DateTime:
      if (const auto when = QorDateTime::ParseIso(QByteArrayView(utf8))) return cells.AppendReal(*when);
      break;
    case TqorFieldType::Text: break;
  }
  cells.AppendText(utf8);
}

void AppendUnsigned(QorColumn& cells, qulonglong value) {
  // Integer cells are signed 64-bit numbers; a value above 9223372036854775807 is kept as its
  // decimal digits in text.
  if (value <= static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
    return cells.AppendInteger(static_cast<qint64>(value));
  cells.AppendText(QByteArray::number(value));
}

// One result column being loaded; timestamptz values are read in UTC, the
// one reading of them that does not depend on this computer's zone.
struct LoadColumn {
  QorColumn* cells;
  bool utc;
};

void AppendValue(const LoadColumn& column, const QVariant& value) {
  QorColumn& cells = *column.cells;
  // Asked before the type, since a null value still carries the type of its column.
  if (value.isNull()) return cells.AppendNull();
  switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar: return cells.AppendInteger(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong: return AppendUnsigned(cells, value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float: return cells.AppendReal(value.toDouble());
    case QMetaType::QDateTime: {
      // The change to UTC has to come before the date and time are taken apart, because the same
      // instant can fall on another day there.
      const QDateTime when = column.utc ? value.toDateTime().toUTC() : value.toDateTime();
      return AppendDateTime(cells, when.date(), when.time());
    }
    case QMetaType::QDate: return AppendDateTime(cells, value.toDate(), QTime(0, 0));
    // A bare time stands on day 0 of the date count, so 06:00 is stored as 0.25.
    case QMetaType::QTime: return AppendDateTime(cells, QDate(1899, 12, 30), value.toTime());
    case QMetaType::QByteArray: return cells.AppendText(value.toByteArray());
    default: return AppendString(cells, value.toString());
  }
}

// ---- Values to store -------------------------------------------------------

QMetaType NullType(TqorFieldType type, bool postgres) {
  // A null carries the type that the column's other values are bound with, hence a string for
  // PostgreSQL date-times and a QDateTime for ODBC.
  switch (type) {
    case TqorFieldType::Integer: return QMetaType::fromType<qlonglong>();
    case TqorFieldType::Float: return QMetaType::fromType<double>();
    case TqorFieldType::DateTime:
      return postgres ? QMetaType::fromType<QString>() : QMetaType::fromType<QDateTime>();
    case TqorFieldType::Text: break;
  }
  return QMetaType::fromType<QString>();
}

// PostgreSQL takes date-times as ISO texts, which it reads into the column's
// type without any zone; a timestamptz column (utc) gets them marked as UTC,
// as it is read. The ODBC driver writes a QDateTime's own date and time; in
// UTC they exist for every value (local time has gaps).
QVariant BindValue(const QorColumn& column, uint32_t row, bool postgres, bool utc) {
  if (column.IsNull(row)) return QVariant(NullType(column.Type(), postgres));
  // Goes by how the cell is stored, not by its column's type: a text kept in a number column is
  // bound as that text.
  switch (column.CellStorage()) {
    case QorColumn::Storage::Integer: return QVariant(static_cast<qlonglong>(column.IntegerAt(row)));
    case QorColumn::Storage::Real: {
      const double value = column.RealAt(row);
      if (column.Type() != TqorFieldType::DateTime) return QVariant(value);
      if (postgres) return QVariant(QorDateTime::ToIso(value) + (utc ? QStringLiteral("+00") : QString()));
      // The value 1.5, for example, decodes to 31 December 1899, 12:00.
      const QorDateTime::Parts p = QorDateTime::Decode(value);
      return QVariant(QDateTime(QDate(p.year, p.month, p.day),
                                QTime(p.hour, p.minute, p.second, p.msec), Qt::UTC));
    }
    case QorColumn::Storage::Text: break;
  }
  return QVariant(QString::fromUtf8(column.TextAt(row)));
}

void AppendNumber(QByteArray& out, qint64 value) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room.
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, static_cast<qsizetype>(result.ptr - digits));
}

// Appends a cell's text form (decimal integers, shortest floats, ISO
// date-times, marked as UTC for a timestamptz column, texts as they are),
// passing texts through escape.
template <typename Escape>
void AppendTextForm(QByteArray& out, const QorColumn& column, uint32_t row, bool utc, Escape escape) {
  // Null has no case here: AppendCopyCell and AppendJsonCell write their own mark for it before
  // they call.
  switch (column.CellStorage()) {
    case QorColumn::Storage::Integer: return AppendNumber(out, column.IntegerAt(row));
    case QorColumn::Storage::Real:
      if (column.Type() != TqorFieldType::DateTime) {
        out += FloatText(column.RealAt(row));
      } else {
        out += QorDateTime::ToIsoUtf8(column.RealAt(row));
        // Without the mark the server would read the time in the session's zone and store another
        // instant.
        if (utc) out += "+00";
      }
      return;
    case QorColumn::Storage::Text: return escape(out, column.TextAt(row));
  }
}

// COPY text format: backslash, newline, carriage return and tab are escaped.
void AppendCopyEscaped(QByteArray& out, QByteArrayView text) {
  // plain is the start of the run not yet copied. A run is appended whole when an escape
  // interrupts it, and the last one after the loop: a, tab, b is written as a, then backslash and
  // t, then b.
  qsizetype plain = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char* escaped = c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : nullptr;
    if (escaped == nullptr) continue;
    out.append(text.data() + plain, i - plain);
    out.append(escaped, 2);
    plain = i + 1;
  }
  out.append(text.data() + plain, text.size() - plain);
}

void AppendCopyCell(QByteArray& out, const QorColumn& column, uint32_t row, bool utc) {
  if (column.IsNull(row)) {
    // AppendCopyEscaped doubles the backslash of a stored text that reads the same, so the server
    // can tell it from null.
    out += "\\N";
    return;
  }
  AppendTextForm(out, column, row, utc, AppendCopyEscaped);
}

// A JSON string: quote, backslash and control characters are escaped.
void AppendJsonString(QByteArray& out, QByteArrayView text) {
  out += '"';
  qsizetype plain = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // As unsigned char, the UTF-8 bytes from 0x80 up pass the test below and are copied unchanged;
    // as a signed char they would be negative and look like control characters.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + plain, i - plain);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", c);
      out.append(code, 6);
    }
    plain = i + 1;
  }
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

// Every value travels as a JSON string (or null), which PostgreSQL reads
// with the column type's own input, as COPY does.
void AppendJsonCell(QByteArray& out, const QorColumn& column, uint32_t row, bool utc) {
  if (column.IsNull(row)) {
    out += "null";
    return;
  }
  // The plain text form is built first and quoted afterwards, so numbers and dates become JSON
  // strings too: 42 goes out as "42".
  QByteArray text;
  AppendTextForm(text, column, row, utc, [](QByteArray& o, QByteArrayView t) { o.append(t.data(), t.size()); });
  AppendJsonString(out, text);
}

// ---- libpq -----------------------------------------------------------------

struct PgResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, PgResultDeleter>;

PGconn* PostgresHandle(const QSqlDatabase& db) {
  const QVariant handle = db.driver()->handle();
  if (!handle.isValid()) return nullptr;
  const char* name = handle.typeName();
  // The type name is compared before the cast, since another driver's handle holds something else.
  // When null comes back, StoreBatch inserts by statements and ConnectionLost answers false.
  if (qstrcmp(name, "pg_conn*") != 0 && qstrcmp(name, "PGconn*") != 0) return nullptr;
  return *static_cast<PGconn* const*>(handle.constData());
}

QString PgMessage(PGconn* connection, const PGresult* result) {
  const char* message = result != nullptr ? PQresultErrorMessage(result) : "";
  if (message == nullptr || *message == '\0') message = PQerrorMessage(connection);
  return QString::fromUtf8(message).trimmed();
}

// Collects the results after the end of COPY data; the first error wins.
QString FinishCopy(PGconn* connection) {
  QString error;
  // The results are read to null even after an error, because the connection takes no new command
  // before that.
  while (PGresult* raw = PQgetResult(connection)) {
    const PgResult result(raw);
    if (PQresultStatus(raw) != PGRES_COMMAND_OK && error.isEmpty()) error = PgMessage(connection, raw);
  }
  return error;
}

// Starts COPY … FROM STDIN; the error, or empty.
QString StartCopy(PGconn* connection, const QByteArray& sql) {
  const PgResult start(PQexec(connection, sql.constData()));
  return PQresultStatus(start.get()) == PGRES_COPY_IN ? QString() : PgMessage(connection, start.get());
}

// Sends the batch's rows in COPY text format, in pieces; the error, or empty.
QString SendCopyRows(PGconn* connection, const QorRowSet& rows, const QorChangeBatch& batch,
                     const std::vector<bool>& utc) {
  QByteArray data;
  data.reserve(kCopyPieceBytes + (kCopyPieceBytes >> 2));
  const auto send = [&] {
    const bool sent = PQputCopyData(connection, data.constData(), static_cast<int>(data.size())) == 1;
    data.clear();
    return sent;
  };
  for (const uint32_t row : batch.rows) {
    // Columns go in the order of batch.columns, the same order in which InsertCopy names them in
    // the COPY statement.
    for (size_t j = 0; j < batch.columns.size(); ++j) {
      if (j != 0) data += '\t';
      const int column = batch.columns[j];
      AppendCopyCell(data, rows.Column(column), row, utc[static_cast<size_t>(column)]);
    }
    data += '\n';
    // Tested after a whole row, so a piece consists of complete lines and can exceed 1 MiB by up
    // to one row.
    if (data.size() >= kCopyPieceBytes && !send()) return PgMessage(connection, nullptr);
  }
  // The rest that did not fill a piece; there is none when the last row completed one or the batch
  // has no rows.
  if (!data.isEmpty() && !send()) return PgMessage(connection, nullptr);
  return QString();
}

// Ends the COPY data, abandoning it after an error; the error, or empty.
QString EndCopy(PGconn* connection, QString error) {
  // A text as the second argument makes the server fail the copy. The error this brings back is
  // dropped below in favour of the one that came first.
  if (PQputCopyEnd(connection, error.isEmpty() ? nullptr : "aborted") != 1 && error.isEmpty())
    error = PgMessage(connection, nullptr);
  const QString result = FinishCopy(connection);
  return error.isEmpty() ? result : error;
}

// PostgreSQL: the server's end of the connection is gone (the server was
// stopped, or the connection was ended by it or on the way).
bool ConnectionLost(const QSqlDatabase& db) {
  PGconn* connection = PostgresHandle(db);
  // libpq sets this status when an operation fails, so the question makes sense after a failure.
  // Through ODBC there is no such handle, and the answer is false.
  return connection != nullptr && PQstatus(connection) == CONNECTION_BAD;
}

const char kConnectionLost[] =
    "связь с сервером базы данных потеряна (сервер остановлен или соединение разорвано)";

// A failure in words that say what to do where the cause is known;
// otherwise the driver's own words.
QString Explained(const QSqlDatabase& db, const QString& said) {
  if (!ConnectionLost(db)) return said;
  return QString::fromUtf8(kConnectionLost) + QStringLiteral("; проверьте, работает ли сервер, и повторите перенос");
}

QString JoinQuoted(const std::vector<QString>& quoted, const std::vector<int>& columns) {
  QStringList names;
  // quoted is indexed by row set column, while the result follows the order of columns; the values
  // have to be written in that order too.
  for (const int column : columns) names << quoted[static_cast<size_t>(column)];
  return names.join(QStringLiteral(", "));
}

// The one name in names equal to name, else the one equal ignoring case.
std::optional<qsizetype> MatchName(const QStringList& names, const QString& name) {
  std::optional<qsizetype> found;
  int folded = 0;
  for (qsizetype i = 0; i < names.size(); ++i) {
    // An exact match wins at once, even beside names that differ only in case. Without one, "cow"
    // finds neither "Cow" nor "COW" when both exist, since folded reaches 2 and the choice would
    // be a guess.
    if (names[i] == name) return i;
    if (names[i].compare(name, Qt::CaseInsensitive) == 0) {
      found = i;
      ++folded;
    }
  }
  return folded == 1 ? found : std::nullopt;
}

}  // namespace

// ---- Connection --------------------------------------------------------------

QorQtSqlEngine::QorQtSqlEngine(Settings settings)
    : settings_(std::move(settings)), connectionName_(NextConnectionName()) {
  // This only registers the connection with Qt; nothing is opened before Connect.
  db_ = QSqlDatabase::addDatabase(settings_.driver, connectionName_);
  settings_.ApplyTo(db_);
}

QorQtSqlEngine::Settings QorQtSqlEngine::Settings::Postgres(const QUrl& url, const QString& schema) {
  Settings settings;
  settings.driver = QStringLiteral("QPSQL");
  settings.host = url.host();
  // -1 stands for no port in the URL; Description then leaves it out.
  settings.port = url.port(-1);
  // A password in the URL is not copied into the settings.
  settings.user = url.userName();
  // The path begins with a slash, so /herd gives herd.
  settings.database = url.path().mid(1);
  // For the schema farm this is options=-csearch_path=farm, which takes effect as the connection
  // opens, so that unqualified table names are looked up there.
  if (!schema.isEmpty()) settings.connectOptions = QStringLiteral("options=-csearch_path=%1").arg(schema);
  return settings;
}

void QorQtSqlEngine::Settings::ApplyTo(QSqlDatabase& db) const {
  db.setDatabaseName(database);
  // For ODBC the database name carries it all: the name of a source or a whole connection string.
  if (driver == QLatin1String("QPSQL")) {
    db.setHostName(host);
    db.setPort(port);
    db.setUserName(user);
  }
  db.setConnectOptions(connectOptions);
}

QorQtSqlEngine::~QorQtSqlEngine() {
  // The order matters: the queries go before the connection closes, and the member's own handle is
  // given up before removeDatabase, which expects that nothing uses the connection any more.
  statements_.clear();
  db_.close();
  db_ = QSqlDatabase();
  QSqlDatabase::removeDatabase(connectionName_);
}

bool QorQtSqlEngine::IsPostgres() const { return settings_.driver == QLatin1String("QPSQL"); }

QString QorQtSqlEngine::Description() const {
  if (IsPostgres()) {
    const QString host = settings_.host.isEmpty() ? QStringLiteral("localhost") : settings_.host;
    const QString port = settings_.port < 0 ? QString() : QStringLiteral(":%1").arg(settings_.port);
    return QStringLiteral("PostgreSQL %1%2/%3").arg(host, port, settings_.database);
  }
  // An equals sign marks a connection string, which is shown without its passwords; anything else
  // is shown as the name of a source.
  if (settings_.database.contains(QLatin1Char('=')))
    return QStringLiteral("ODBC %1").arg(WithoutPasswords(settings_.database));
  return QStringLiteral("ODBC %1").arg(settings_.database);
}

// Every password this engine could come across, blotted out of a message.
QString QorQtSqlEngine::Safe(const QString& text) const {
  QStringList secrets = PasswordsIn(settings_.database) + PasswordsIn(settings_.connectOptions);
  secrets << qEnvironmentVariable("PGPASSWORD");
  QString safe = text;
  // An empty entry, as from an unset PGPASSWORD, has to be skipped: replacing an empty text would
  // put the asterisks between all the characters.
  for (const QString& secret : secrets)
    if (!secret.isEmpty()) safe.replace(secret, QStringLiteral("***"));
  return safe;
}

void QorQtSqlEngine::Fail(const QString& what, const QSqlError& error) const {
  // The message is put together first and filtered last, so that a password quoted in the driver's
  // own text is blotted out too.
  throw TqorError(Safe(what + QStringLiteral(": ") + Explained(db_, error.text().trimmed())));
}

void QorQtSqlEngine::Connect() {
  if (IsConnected()) return;
  if (!IsPostgres() && settings_.driver != QLatin1String("QODBC"))
    throw TqorError(QStringLiteral("Драйвер %1 не поддерживается").arg(settings_.driver));
  // Qt gives an invalid connection when it could not load the driver, which open() would report
  // less clearly.
  if (!db_.isValid())
    throw TqorError(QStringLiteral("%1: драйвер Qt SQL %2 не загружен").arg(Description(), settings_.driver));
  if (!db_.open()) {
    // Copied before the close, which may reset the connection's last error.
    const QSqlError error = db_.lastError();
    db_.close();
    Fail(Description(), error);
  }
}

void QorQtSqlEngine::Disconnect() { db_.close(); }

bool QorQtSqlEngine::IsConnected() const { return db_.isOpen(); }

QSqlDatabase& QorQtSqlEngine::Connection() {
  if (!IsConnected()) throw TqorError(QStringLiteral("Нет подключения к базе данных"));
  return db_;
}

// ---- Select ------------------------------------------------------------------

void QorQtSqlEngine::Select(const QString& sql, QorRowSet& rows) {
  ClearUpperVectorState();
  QSqlQuery query(Connection());
  // Has to be set before exec. The rows are then read once, in order, and the driver need not keep
  // those already passed.
  query.setForwardOnly(true);
  if (!query.exec(sql)) Fail(QStringLiteral("Ошибка в запросе"), query.lastError());
  const QSqlRecord record = query.record();
  std::vector<LoadColumn> columns;
  for (int i = 0; i < record.count(); ++i) {
    const QSqlField field = record.field(i);
    const int index = rows.AddColumn(field.name(), FieldType(field.metaType()));
    columns.push_back({&rows.Column(index), IsPostgres() && field.typeID() == kTimestampTzOid});
  }
  const int count = static_cast<int>(columns.size());
  while (query.next())
    for (int i = 0; i < count; ++i) AppendValue(columns[static_cast<size_t>(i)], query.value(i));
  // next() returns false at the end and on a failure alike, so only the error tells whether the
  // rows are complete.
  if (query.lastError().isValid()) Fail(QStringLiteral("Ошибка чтения"), query.lastError());
}

// ---- Store -------------------------------------------------------------------

void QorQtSqlEngine::Store(const QorChangeSet& changes) {
  ClearUpperVectorState();
  // Asked for before the test for an empty change set, so that saving nothing without a connection
  // fails as well.
  QSqlDatabase& db = Connection();
  if (changes.Empty()) return;
  if (changes.rows == nullptr) throw TqorError(QStringLiteral("Сохранение в %1: нет строк").arg(changes.table));
  statements_.clear();  // any left by a failed lookup of the table
  // Done before the transaction opens, so a missing table, column or key is thrown with nothing to
  // roll back.
  const Target target = ResolveTarget(changes);
  statements_.clear();  // the lookup's own, outside the transaction
  const QString saving = QStringLiteral("Сохранение в %1").arg(target.name);
  if (!db.transaction()) Fail(saving, db.lastError());
  try {
    for (const QorChangeBatch& batch : changes.batches) {
      StoreBatch(changes, batch, target);
      // Comparing addresses picks out the first batch: the hook runs once, when that batch has
      // been written and the commit is still to come.
      if (&batch == &changes.batches.front()) QorSaveHook::InsideSave(changes.table);
    }
    // The connection may break after the server has committed: whether it
    // did cannot be told from here.
    if (!db.commit()) {
      // With the connection alive the server has refused the commit, for example over a deferred
      // constraint, and its own message says why.
      if (!ConnectionLost(db)) Fail(saving, db.lastError());
      throw TqorError(saving + QStringLiteral(": ") + QString::fromUtf8(kConnectionLost) +
                      QStringLiteral(" при подтверждении сохранения, и неизвестно, сохранены ли изменения: "
                                     "проверьте таблицу %1, когда сервер будет доступен, и лишь затем повторите перенос")
                          .arg(target.name));
    }
  } catch (...) {
    // A lost connection has taken its transaction with it.
    if (db.isOpen()) db.rollback();
    statements_.clear();
    throw;
  }
  // The prepared queries are let go after the transaction has ended, here after the commit and in
  // the handler after the rollback.
  statements_.clear();
}

QSqlQuery QorQtSqlEngine::Prepare(const QString& sql, const Target& target) {
  QSqlQuery query(db_);
  query.setForwardOnly(true);
  if (!query.prepare(sql)) Fail(QStringLiteral("Сохранение в %1").arg(target.name), query.lastError());
  // The copy shares the query's result, so the prepared statement outlives the caller's own query
  // object until statements_ is cleared.
  if (db_.driver()->hasFeature(QSqlDriver::Transactions)) statements_.push_back(query);
  return query;
}

void QorQtSqlEngine::Exec(QSqlQuery& query, const Target& target) {
  if (!query.exec()) Fail(QStringLiteral("Сохранение в %1").arg(target.name), query.lastError());
}

std::vector<int> QorQtSqlEngine::UsedColumns(const QorChangeSet& changes) const {
  std::vector<int> used;
  for (const QorChangeBatch& batch : changes.batches) {
    used.insert(used.end(), batch.columns.begin(), batch.columns.end());
    // Updates and deletes find their record by the key, so the key column counts as used even when
    // no batch changes it; inserts can do without one.
    if (batch.kind != QorChangeBatch::Kind::Insert) {
      if (changes.keyColumn < 0)
        throw TqorError(QStringLiteral("Сохранение в %1: не задано ключевое поле").arg(changes.table));
      used.push_back(changes.keyColumn);
    }
  }
  // unique drops only neighbouring repeats, hence the sort: columns 3, 1 and 1 with key column 0
  // leave 0, 1, 3.
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  return used;
}

QorQtSqlEngine::Target QorQtSqlEngine::ResolveTarget(const QorChangeSet& changes) {
  Target target;
  target.name = changes.table;
  QStringList actual;
  QList<bool> zoned;
  if (IsPostgres()) {
    QString oid;
    ResolvePostgresTable(changes.table, target, oid);
    // attnum above 0 leaves out the system columns. A dropped column keeps its row in the catalog,
    // hence the last test.
    QSqlQuery query = Prepare(QStringLiteral(
        "SELECT attname, atttypid FROM pg_catalog.pg_attribute "
        "WHERE attrelid = CAST(? AS oid) AND attnum > 0 AND NOT attisdropped ORDER BY attnum"), target);
    query.addBindValue(oid);
    Exec(query, target);
    while (query.next()) {
      actual << query.value(0).toString();
      zoned << (query.value(1).toInt() == kTimestampTzOid);
    }
  } else {
    // The table's own column names are not read here, so actual stays empty and ResolveColumns
    // takes the row set's names unchecked.
    ResolveOdbcTable(changes.table, target);
  }
  ResolveColumns(changes, actual, zoned, target);
  return target;
}

// The table among those the search path shows, so that a name means what it
// means in a query; the schema is named as well.
void QorQtSqlEngine::ResolvePostgresTable(const QString& table, Target& target, QString& oid) {
  // The four kinds are ordinary and partitioned tables, views and foreign tables; indexes and
  // sequences share this catalog and are left out.
  QSqlQuery query = Prepare(QStringLiteral(
      "SELECT c.oid, n.nspname, c.relname FROM pg_catalog.pg_class c "
      "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
      "WHERE c.relkind IN ('r', 'p', 'v', 'f') AND pg_catalog.pg_table_is_visible(c.oid)"), target);
  Exec(query, target);
  QStringList oids, schemas, names;
  while (query.next()) {
    oids << query.value(0).toString();
    schemas << query.value(1).toString();
    names << query.value(2).toString();
  }
  // The name is chosen here and not in the SQL, so that an exact match beats one that differs in
  // case and an ambiguous name counts as not found.
  const std::optional<qsizetype> found = MatchName(names, table);
  if (!found) throw TqorError(QStringLiteral("Таблица %1 не найдена").arg(table));
  const QSqlDriver& driver = *db_.driver();
  target.quoted = driver.escapeIdentifier(schemas[*found], QSqlDriver::TableName) + QLatin1Char('.') +
                  driver.escapeIdentifier(names[*found], QSqlDriver::TableName);
  oid = oids[*found];
}

void QorQtSqlEngine::ResolveOdbcTable(const QString& table, Target& target) {
  const QStringList names = db_.tables(QSql::Tables) + db_.tables(QSql::Views);
  const std::optional<qsizetype> found = MatchName(names, table);
  if (!found) throw TqorError(QStringLiteral("Таблица %1 не найдена").arg(table));
  target.quoted = db_.driver()->escapeIdentifier(names[*found], QSqlDriver::TableName);
}

// Columns are named as the row set names them; where the table's own
// column names are known, as the table spells them.
void QorQtSqlEngine::ResolveColumns(const QorChangeSet& changes, const QStringList& actual,
                                    const QList<bool>& zoned, Target& target) const {
  const QorRowSet& rows = *changes.rows;
  const auto count = static_cast<size_t>(rows.ColumnCount());
  // Sized by the row set, so that a column's number in it indexes all three. Columns that the save
  // does not use keep an empty name, which StoreJsonChunk skips.
  target.columns.assign(count, QString());
  target.names.assign(count, QString());
  target.utc.assign(count, false);
  for (const int column : UsedColumns(changes)) {
    QString name = rows.Column(column).Name();
    if (!actual.isEmpty()) {
      const std::optional<qsizetype> found = MatchName(actual, name);
      if (!found)
        throw TqorError(QStringLiteral("Сохранение в %1: в таблице нет поля %2").arg(target.name, name));
      // From here on the table's spelling is used, because quoted identifiers and the keys of the
      // JSON objects must match it in case too.
      name = actual[*found];
      target.utc[static_cast<size_t>(column)] = zoned[*found];
    }
    target.names[static_cast<size_t>(column)] = name;
    target.columns[static_cast<size_t>(column)] = db_.driver()->escapeIdentifier(name, QSqlDriver::FieldName);
  }
}

void QorQtSqlEngine::StoreBatch(const QorChangeSet& changes, const QorChangeBatch& batch,
                                const Target& target) {
  if (!IsPostgres()) return StorePerRow(changes, batch, target);
  if (batch.kind != QorChangeBatch::Kind::Insert) return StoreJsonChunks(changes, batch, target);
  // Decided before the other ways to insert, since InsertMultiRow divides by the number of
  // columns.
  if (batch.columns.empty()) return StorePerRow(changes, batch, target);  // DEFAULT VALUES
  if (settings_.copyInserts && PostgresHandle(db_) != nullptr) return InsertCopy(changes, batch, target);
  InsertMultiRow(changes, batch, target);
}

// ---- PostgreSQL inserts --------------------------------------------------------

// COPY on the connection's own libpq handle, inside the open transaction.
void QorQtSqlEngine::InsertCopy(const QorChangeSet& changes, const QorChangeBatch& batch,
                                const Target& target) {
  // This is the same session that db_ uses, so the rollback in Store undoes the copied rows
  // together with the rest.
  PGconn* connection = PostgresHandle(db_);
  const QByteArray sql = QStringLiteral("COPY %1 (%2) FROM STDIN")
                             .arg(target.quoted, JoinQuoted(target.columns, batch.columns))
                             .toUtf8();
  QString error = StartCopy(connection, sql);
  // After a refused start the connection is not in copy mode and there is nothing to end.
  if (error.isEmpty()) {
    try {
      error = SendCopyRows(connection, *changes.rows, batch, target.utc);
    } catch (...) {
      // Without this the connection would stay in copy mode and could not take the rollback from
      // Store.
      EndCopy(connection, QStringLiteral("aborted"));
      throw;
    }
    error = EndCopy(connection, error);
  }
  if (!error.isEmpty())
    throw TqorError(Safe(QStringLiteral("Сохранение в %1: %2").arg(target.name, Explained(db_, error))));
}

// INSERT … VALUES (…), (…) with up to a thousand rows per statement, each
// statement shape prepared once.
void QorQtSqlEngine::InsertMultiRow(const QorChangeSet& changes, const QorChangeBatch& batch,
                                    const Target& target) {
  const size_t width = batch.columns.size();
  // With 3 columns 65535 / 3 = 21845, so the limit of 1000 rows applies; with 100 columns the
  // parameters allow 655. The outer max keeps the loop below moving.
  const size_t perStatement = std::max<size_t>(1, std::min(kMaxRowsPerInsert, kMaxParameters / width));
  QStringList marks;
  for (size_t j = 0; j < width; ++j) marks << QStringLiteral("?");
  const QString row = QLatin1Char('(') + marks.join(QStringLiteral(", ")) + QLatin1Char(')');
  const QString head = QStringLiteral("INSERT INTO %1 (%2) VALUES ")
                           .arg(target.quoted, JoinQuoted(target.columns, batch.columns));
  const auto statement = [&](size_t count) {
    QStringList rowsText;
    for (size_t i = 0; i < count; ++i) rowsText << row;
    return head + rowsText.join(QStringLiteral(", "));
  };
  std::optional<QSqlQuery> full;
  for (size_t first = 0; first < batch.rows.size(); first += perStatement) {
    const size_t count = std::min(perStatement, batch.rows.size() - first);
    // 2500 rows of 3 columns run the full statement twice and a tail of 500 rows once. The full
    // statement is prepared when it is first needed, so a small batch prepares the tail alone.
    if (count == perStatement) {
      if (!full) full = Prepare(statement(count), target);
      InsertChunk(*full, changes, batch, first, count, target);
    } else {
      QSqlQuery tail = Prepare(statement(count), target);
      InsertChunk(tail, changes, batch, first, count, target);
    }
  }
}

void QorQtSqlEngine::InsertChunk(QSqlQuery& query, const QorChangeSet& changes, const QorChangeBatch& batch,
                                 size_t first, size_t count, const Target& target) {
  const QorRowSet& rows = *changes.rows;
  // Positions follow the question marks row by row: with 3 columns the second row starts at
  // position 3. The query must have been prepared for exactly count rows.
  int position = 0;
  for (size_t i = first; i < first + count; ++i)
    for (const int column : batch.columns)
      query.bindValue(position++, BindValue(rows.Column(column), batch.rows[i], true,
                                            target.utc[static_cast<size_t>(column)]));
  Exec(query, target);
}

// ---- PostgreSQL updates and deletes ----------------------------------------------

namespace {

// Takes the plain name and not the SQL-quoted one, because json_populate_record matches the keys
// of an object with the names of columns.
QByteArray JsonName(const QString& name) {
  QByteArray out;
  AppendJsonString(out, name.toUtf8());
  return out;
}

// {"<key>": value} for the original key, and for updates the new values:
// {"k": {"<key>": value}, "n": {"<column>": value, …}}.
void AppendJsonItem(QByteArray& out, const QorChangeSet& changes, const QorChangeBatch& batch, uint32_t item,
                    const std::vector<QByteArray>& names, const std::vector<bool>& utc) {
  const QorRowSet& rows = *changes.rows;
  const auto key = static_cast<size_t>(changes.keyColumn);
  // The key is read from the row in keyRows and the new values from the row in rows, so an update
  // can change the key itself.
  const auto keyObject = [&] {
    out += '{' + names[key] + ':';
    AppendJsonCell(out, rows.Column(changes.keyColumn), batch.keyRows[item], utc[key]);
    out += '}';
  };
  if (batch.kind == QorChangeBatch::Kind::Delete) return keyObject();
  // Setting the name of record 7 gives {"k":{"id":"7"},"n":{"name":"Rosa"}}.
  out += "{\"k\":";
  keyObject();
  out += ",\"n\":{";
  for (size_t j = 0; j < batch.columns.size(); ++j) {
    if (j != 0) out += ',';
    const auto column = static_cast<size_t>(batch.columns[j]);
    out += names[column] + ':';
    AppendJsonCell(out, rows.Column(batch.columns[j]), batch.rows[item], utc[column]);
  }
  out += "}}";
}

QString JsonStatement(const QorChangeSet& changes, const QorChangeBatch& batch, const QString& table,
                      const std::vector<QString>& columns) {
  const QString& key = columns[static_cast<size_t>(changes.keyColumn)];
  if (batch.kind == QorChangeBatch::Kind::Delete)
    return QStringLiteral(
               "DELETE FROM %1 AS t USING pg_catalog.json_array_elements(CAST(? AS json)) AS e(item) "
               "WHERE t.%2 = (pg_catalog.json_populate_record(NULL::%1, e.item)).%2 RETURNING t.%2")
        .arg(table, key);
  // Only the batch's columns are set. json_populate_record leaves columns missing from the object
  // null, and those nulls must not reach the table.
  QStringList sets;
  for (const int column : batch.columns) sets << QStringLiteral("%1 = (v.r).%1").arg(columns[static_cast<size_t>(column)]);
  // RETURNING gives v.k, the key that was asked for, since SET may just have changed the key in t.
  // CheckOneEach compares it with the keys sent.
  return QStringLiteral(
             "UPDATE %1 AS t SET %3 FROM (SELECT pg_catalog.json_populate_record(NULL::%1, e.item->'n') AS r, "
             "(pg_catalog.json_populate_record(NULL::%1, e.item->'k')).%2 AS k "
             "FROM pg_catalog.json_array_elements(CAST(? AS json)) AS e(item)) AS v "
             "WHERE t.%2 = v.k RETURNING v.k")
      .arg(table, key, sets.join(QStringLiteral(", ")));
}

}  // namespace

// Rows go in chunks as one JSON array; json_populate_record reads each value
// with the input of its column's type, taken from the table's own row type.
// A chunk never holds one key twice, so that every statement changes each of
// its rows exactly once, as statements per row would in that order.
void QorQtSqlEngine::StoreJsonChunks(const QorChangeSet& changes, const QorChangeBatch& batch,
                                     const Target& target) {
  const QorRowSet& rows = *changes.rows;
  const QorColumn& key = rows.Column(changes.keyColumn);
  QSqlQuery query = Prepare(JsonStatement(changes, batch, target.quoted, target.columns), target);
  std::vector<uint32_t> items;
  std::unordered_set<std::string> keys;
  for (uint32_t i = 0; i < batch.keyRows.size(); ++i) {
    const uint32_t keyRow = batch.keyRows[i];
    // The '=' sets an empty text key apart from a null one, which alone gives an empty string.
    const std::string text = key.IsNull(keyRow) ? std::string() : ('=' + key.TextFormAt(keyRow).toStdString());
    // Keys 1, 2, 1 make the chunks {1, 2} and {1}; 12000 different keys make chunks of 5000, 5000
    // and 2000.
    if (!items.empty() && (items.size() >= kMaxRowsPerJson || keys.count(text) != 0)) {
      StoreJsonChunk(query, changes, batch, target, items);
      items.clear();
      keys.clear();
    }
    // Positions in the batch are collected, not row numbers, as a position indexes both keyRows
    // and rows.
    items.push_back(i);
    keys.insert(text);
  }
  if (!items.empty()) StoreJsonChunk(query, changes, batch, target, items);
}

void QorQtSqlEngine::StoreJsonChunk(QSqlQuery& query, const QorChangeSet& changes, const QorChangeBatch& batch,
                                    const Target& target, const std::vector<uint32_t>& items) {
  std::vector<QByteArray> names(target.names.size());
  // An empty name marks a column the save does not use; AppendJsonItem looks up only the key and
  // the batch's columns.
  for (size_t c = 0; c < names.size(); ++c)
    if (!target.names[c].isEmpty()) names[c] = JsonName(target.names[c]);
  QByteArray json = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i != 0) json += ',';
    AppendJsonItem(json, changes, batch, items[i], names, target.utc);
  }
  json += ']';
  query.bindValue(0, QString::fromUtf8(json));
  Exec(query, target);
  // One key comes back for each row changed, so the list shows both missing records and keys that
  // matched several rows.
  QStringList found;
  while (query.next()) found << query.value(0).toString();
  CheckOneEach(changes, batch, target, items, found);
}

void QorQtSqlEngine::CheckOneEach(const QorChangeSet& changes, const QorChangeBatch& batch, const Target& target,
                                  const std::vector<uint32_t>& items, const QStringList& found) const {
  // Both tests are needed: for keys 5 and 6, with two rows under 5 and none under 6, the server
  // returns 5 twice. The number is right, but there is only one distinct key.
  if (static_cast<size_t>(found.size()) == items.size() &&
      static_cast<size_t>(QSet<QString>(found.begin(), found.end()).size()) == items.size())
    return;
  // Reached only on a mismatch, to name the record at fault: asked for 5, 6 and 7 and given 5 and
  // 7, it reports 6 with a count of 0. The throw makes Store undo the earlier chunks too.
  QHash<QString, int> counts;
  for (const QString& text : found) ++counts[text];
  const QorColumn& key = changes.rows->Column(changes.keyColumn);
  for (const uint32_t item : items) {
    const QString text = QString::fromUtf8(key.TextFormAt(batch.keyRows[item]));
    const int count = counts.value(text);
    if (count != 1)
      throw TqorError(QStringLiteral("Сохранение в %1: запись с ключом \"%2\" найдена %3 раз вместо одного")
                          .arg(target.name, text, QString::number(count)));
  }
  // Each key was counted once, yet the totals disagree, so no single record can be named.
  throw TqorError(QStringLiteral("Сохранение в %1: изменено записей %2 вместо %3")
                      .arg(target.name)
                      .arg(found.size())
                      .arg(items.size()));
}

// ---- Statements per row ----------------------------------------------------------

namespace {

QString PerRowStatement(const QorChangeSet& changes, const QorChangeBatch& batch, const QString& table,
                        const std::vector<QString>& columns) {
  QStringList parts;
  switch (batch.kind) {
    case QorChangeBatch::Kind::Insert: {
      if (batch.columns.empty()) return QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(table);
      QStringList marks;
      for (size_t j = 0; j < batch.columns.size(); ++j) marks << QStringLiteral("?");
      return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
          .arg(table, JoinQuoted(columns, batch.columns), marks.join(QStringLiteral(", ")));
    }
    case QorChangeBatch::Kind::Update:
      for (const int column : batch.columns) parts << columns[static_cast<size_t>(column)] + QStringLiteral(" = ?");
      // The mark of the key comes last, after those of the new values; StorePerRow binds in the
      // same order.
      return QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?")
          .arg(table, parts.join(QStringLiteral(", ")), columns[static_cast<size_t>(changes.keyColumn)]);
    case QorChangeBatch::Kind::Delete:
      return QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(table, columns[static_cast<size_t>(changes.keyColumn)]);
  }
  return QString();
}

}  // namespace

// One prepared statement per batch, executed per row; updates and deletes
// must find exactly one row each.
void QorQtSqlEngine::StorePerRow(const QorChangeSet& changes, const QorChangeBatch& batch, const Target& target) {
  QSqlQuery query = Prepare(PerRowStatement(changes, batch, target.quoted, target.columns), target);
  const QorRowSet& rows = *changes.rows;
  const bool postgres = IsPostgres();
  const bool keyed = batch.kind != QorChangeBatch::Kind::Insert;
  // A delete takes no new values, so it is counted by its keys.
  const size_t count = batch.kind == QorChangeBatch::Kind::Delete ? batch.keyRows.size() : batch.rows.size();
  for (size_t i = 0; i < count; ++i) {
    int position = 0;
    // The false for utc changes nothing: PostgreSQL comes this way only for inserts without
    // columns, which bind no values, and ODBC date-times carry no such mark.
    if (batch.kind != QorChangeBatch::Kind::Delete)
      for (const int column : batch.columns)
        query.bindValue(position++, BindValue(rows.Column(column), batch.rows[i], postgres, false));
    // position now stands just past the last column, on the mark of the key; for a delete it is
    // still 0.
    if (keyed)
      query.bindValue(position, BindValue(rows.Column(changes.keyColumn), batch.keyRows[i], postgres, false));
    Exec(query, target);
    // 0 means that no record has the key, more than 1 that several share it. A driver that cannot
    // tell the number gives -1, which fails the save as well. Store then rolls back the rows
    // already written.
    if (keyed && query.numRowsAffected() != 1)
      throw TqorError(QStringLiteral("Сохранение в %1: запись с ключом \"%2\" найдена %3 раз вместо одного")
                          .arg(target.name, QString::fromUtf8(rows.Column(changes.keyColumn).TextFormAt(batch.keyRows[i])),
                               QString::number(query.numRowsAffected())));
  }
}
