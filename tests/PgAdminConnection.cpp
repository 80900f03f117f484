/*
 * Runs SQL over libpq and turns the server's text answers into QVariants by column type.
 * Statements go through Succeeded, which takes ownership of the result and throws unless the
 * server reported success; Rows then hands each field to Value, which picks a reader by the type
 * TypeOf gives. The readers for dates and timestamps rely on the ISO date style that the
 * constructor sets as its last step. Values bound to a statement take the other way, from QVariant
 * through ParameterOf to libpq's arrays.
 */
#include "tests/PgAdminConnection.h"

#include "data/postgres/QorPgTypes.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QTime>

#include <libpq-fe.h>

#include <cstdlib>
#include <stdexcept>

// Defined here because the header only forward-declares pg_conn. PQfinish is also due for a
// connection that failed to open.
void PgAdminConnection::ConnectionDeleter::operator()(pg_conn* connection) const { PQfinish(connection); }

namespace {

// The system's types of a catalog row that are read as numbers; the time
// of day with its zone, read as a time.
constexpr Oid kRegproc = 24;
constexpr Oid kXid = 28;
constexpr Oid kCid = 29;
constexpr Oid kTimeTz = 1266;

struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

[[noreturn]] void Fail(const QString& sql, const QString& words) {
  throw std::runtime_error((sql + QStringLiteral(": ") + words.trimmed()).toStdString());
}

// The result of a statement, which must have succeeded.
Result Succeeded(pg_conn* connection, const QString& sql, PGresult* answer) {
  // Owned before any check, so the result is cleared even when Fail throws.
  Result result(answer);
  // Without a result there is nothing to ask for the error, so the words come from the connection.
  if (result == nullptr) Fail(sql, QString::fromUtf8(PQerrorMessage(connection)));
  const ExecStatusType status = PQresultStatus(result.get());
  // A query that finds no rows still reports PGRES_TUPLES_OK and passes. An empty statement text
  // has a status of its own and throws.
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
    Fail(sql, QString::fromUtf8(PQresultErrorMessage(result.get())));
  return result;
}

// Decides two things at once: the type a NULL carries and the reader Value uses. A type added here
// needs a matching case there, or its text comes back as a QString.
QMetaType TypeOf(Oid type) {
  switch (type) {
    case kPgBool: return QMetaType::fromType<bool>();
    case kPgInt2:
    case kPgInt4:
    case kRegproc:
    case kXid:
    case kCid: return QMetaType::fromType<int>();
    case kPgInt8: return QMetaType::fromType<qlonglong>();
    case kPgNumeric:
    case kPgFloat4:
    case kPgFloat8: return QMetaType::fromType<double>();
    case kPgDate: return QMetaType::fromType<QDate>();
    case kPgTime:
    case kTimeTz: return QMetaType::fromType<QTime>();
    case kPgTimestamp:
    case kPgTimestampTz: return QMetaType::fromType<QDateTime>();
    case kPgBytea: return QMetaType::fromType<QByteArray>();
    default: return QMetaType::fromType<QString>();
  }
}

// The server's own words for the values no number holds, as well.
QVariant Real(const char* text) {
  bool ok = false;
  const double value = QByteArray(text).toDouble(&ok);
  if (ok) return value;
  if (qstricmp(text, "NaN") == 0) return qQNaN();
  if (qstricmp(text, "Infinity") == 0) return qInf();
  if (qstricmp(text, "-Infinity") == 0) return -qInf();
  return QVariant();
}

// A timestamp in ISO form, its zone's offset (of a timestamp with time
// zone) given in whole hours as "+03" made "+03:00", taken to local time.
QVariant DateTime(const char* text) {
  QString iso = QString::fromLatin1(text);
  // Also catches "infinity" and "-infinity", at 8 and 9 characters, which have no QDateTime.
  if (iso.size() < 10) return QDateTime();
  // In "2024-01-31 12:00:00+03" the third character from the end is the sign, so ":00" is added.
  // In "+05:30", or in a time without a zone, it is a colon and the text stays as it is.
  const QChar sign = iso.at(iso.size() - 3);
  if (sign == QLatin1Char('-') || sign == QLatin1Char('+')) iso += QLatin1String(":00");
  return QDateTime::fromString(iso, Qt::ISODate).toLocalTime();
}

QVariant Bytes(const char* text) {
  size_t length = 0;
  unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &length);
  if (bytes == nullptr) return QVariant();
  // Copies the bytes with their length, since they may contain zeros; libpq's buffer is then freed
  // with PQfreemem.
  const QByteArray value(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(length));
  PQfreemem(bytes);
  return value;
}

QVariant Value(const PGresult* result, int row, int column) {
  const Oid type = PQftype(result, column);
  // Asked first because PQgetvalue gives an empty string for NULL, which could not be told from an
  // empty text.
  if (PQgetisnull(result, row, column)) return QVariant(TypeOf(type), nullptr);
  const char* text = PQgetvalue(result, row, column);
  switch (TypeOf(type).id()) {
    case QMetaType::Bool: return text[0] == 't';
    case QMetaType::Int: return std::atoi(text);
    case QMetaType::LongLong:
      // The sign picks the variant's type: "-5" becomes a qlonglong and "5" a qulonglong, which
      // matters where a test compares types as well as values.
      if (text[0] == '-') return QByteArray(text).toLongLong();
      return QByteArray(text).toULongLong();
    case QMetaType::Double: return Real(text);
    case QMetaType::QDate: return text[0] == '\0' ? QDate() : QDate::fromString(QString::fromLatin1(text), Qt::ISODate);
    case QMetaType::QTime: return text[0] == '\0' ? QTime() : QTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    case QMetaType::QDateTime: return DateTime(text);
    case QMetaType::QByteArray: return Bytes(text);
    default: return QString::fromUtf8(text);
  }
}

// A value as a parameter: its bytes, and whether they are binary.
struct Parameter {
  QByteArray bytes;
  bool null = false;
  bool binary = false;
};

// Null is tested first, so a null variant of any type becomes NULL. Byte arrays go in binary form
// and need no escaping; the number 12 goes as the text "12".
Parameter ParameterOf(const QVariant& value) {
  if (value.isNull()) return {QByteArray(), true, false};
  if (value.metaType() == QMetaType::fromType<QByteArray>()) return {value.toByteArray(), false, true};
  return {value.toString().toUtf8(), false, false};
}

}  // namespace

PgAdminConnection::PgAdminConnection(const QUrl& url) {
  // The byte arrays are named variables because the values array holds only pointers into them,
  // which must last until the connection call returns.
  const QByteArray host = url.host().toUtf8();
  const QByteArray port = url.port(-1) < 0 ? QByteArray() : QByteArray::number(url.port());
  const QByteArray user = url.userName().toUtf8();
  // Drops the leading slash of the path: "/plant" names the database plant.
  const QByteArray database = url.path().mid(1).toUtf8();
  // An empty value is libpq's default for its keyword.
  const char* keywords[] = {"host", "port", "user", "dbname", "client_encoding", nullptr};
  const char* values[] = {host.constData(), port.constData(), user.constData(), database.constData(), "UTF8",
                          nullptr};
  // Handed to connection_ at once, so a throw below still closes it. The final 0 has dbname taken
  // as a plain name and not as a connection string.
  connection_.reset(PQconnectdbParams(keywords, values, 0));
  if (connection_ == nullptr) throw std::runtime_error("PostgreSQL: out of memory");
  if (PQstatus(connection_.get()) != CONNECTION_OK)
    throw std::runtime_error("PostgreSQL: " + QString::fromUtf8(PQerrorMessage(connection_.get())).trimmed().toStdString());
  // The server's notices on fixtures (a table dropped that was not there,
  // say) are no part of what a test or a benchmark shows.
  PQsetNoticeProcessor(connection_.get(), [](void*, const char*) {}, nullptr);
  // Value's readers expect dates as year-month-day; a server set to another date style would
  // otherwise give texts they cannot read.
  Exec(QStringLiteral("SET datestyle TO 'ISO'"));
}

PgAdminConnection::~PgAdminConnection() = default;

void PgAdminConnection::Exec(const QString& sql) const {
  // PQexec accepts several statements in one text, stops at the first that fails and returns the
  // last result, so an error anywhere in the text throws.
  Succeeded(connection_.get(), sql, PQexec(connection_.get(), sql.toUtf8().constData()));
}

void PgAdminConnection::Exec(const QString& sql, const QVariantList& values) const {
  std::vector<Parameter> parameters;
  for (const QVariant& value : values) parameters.push_back(ParameterOf(value));
  std::vector<const char*> texts;
  std::vector<int> lengths;
  std::vector<int> formats;
  // Pointers are taken only once parameters is complete, and it outlives the call that reads them.
  for (const Parameter& parameter : parameters) {
    texts.push_back(parameter.null ? nullptr : parameter.bytes.constData());
    lengths.push_back(static_cast<int>(parameter.bytes.size()));
    formats.push_back(parameter.binary ? 1 : 0);
  }
  // No parameter types are given, so the server infers them from the statement. libpq uses the
  // lengths only for binary values; texts end at their zero byte.
  Succeeded(connection_.get(), sql,
            PQexecParams(connection_.get(), sql.toUtf8().constData(), static_cast<int>(parameters.size()), nullptr,
                         texts.data(), lengths.data(), formats.data(), 0));
}

std::vector<QVariantList> PgAdminConnection::Rows(const QString& sql) const {
  const Result result = Succeeded(connection_.get(), sql, PQexec(connection_.get(), sql.toUtf8().constData()));
  std::vector<QVariantList> rows;
  // A statement without a result set has zero tuples, so the loop is skipped and the list stays
  // empty.
  for (int row = 0; row < PQntuples(result.get()); ++row) {
    QVariantList values;
    for (int column = 0; column < PQnfields(result.get()); ++column) values << Value(result.get(), row, column);
    rows.push_back(std::move(values));
  }
  return rows;
}
