#include "data/qor/QorPgSession.h"

#include "data/VectorState.h"
#include "data/qor/QorDateTime.h"
#include "data/qor/TqorError.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstring>

void QorPgResultDeleter::operator()(pg_result* result) const { PQclear(result); }

namespace {

// Type numbers of the server's built-in types, as PQftype gives them.
enum PgType : Oid {
  kBool = 16,
  kBytea = 17,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kOid = 26,
  kFloat4 = 700,
  kFloat8 = 701,
  kDate = 1082,
  kTime = 1083,
  kTimestamp = 1114,
  kTimestampTz = 1184,
  kNumeric = 1700,
};

enum class Decoding : uint8_t { Text, Bool, Bytea, Integer, Float, Date, Time, Timestamp, TimestampTz };

Decoding DecodingOf(Oid type) {
  switch (type) {
    case kBool: return Decoding::Bool;
    case kBytea: return Decoding::Bytea;
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid: return Decoding::Integer;
    case kFloat4:
    case kFloat8:
    case kNumeric: return Decoding::Float;
    case kDate: return Decoding::Date;
    case kTime: return Decoding::Time;
    case kTimestamp: return Decoding::Timestamp;
    case kTimestampTz: return Decoding::TimestampTz;
    default: return Decoding::Text;
  }
}

TqorFieldType FieldTypeOf(Decoding decoding) {
  switch (decoding) {
    case Decoding::Integer: return TqorFieldType::Integer;
    case Decoding::Float: return TqorFieldType::Float;
    case Decoding::Date:
    case Decoding::Time:
    case Decoding::Timestamp:
    case Decoding::TimestampTz: return TqorFieldType::DateTime;
    case Decoding::Text:
    case Decoding::Bool:
    case Decoding::Bytea: break;
  }
  return TqorFieldType::Text;
}

// One result column being loaded. The last date-time text read and its
// value are kept: an object's dates repeat on each of its card records.
struct LoadColumn {
  QorColumn* cells;
  Decoding decoding;
  QByteArray lastDateText = QByteArray();
  double lastDate = 0.0;
};

std::optional<QorDateTime::TDateTime> ParseDateTime(Decoding decoding, QByteArrayView text) {
  switch (decoding) {
    case Decoding::TimestampTz: return QorDateTime::ParseIsoUtc(text);
    case Decoding::Time: {
      // A time of day stands on the first day of the date-time count.
      QByteArray dated = "1899-12-30 ";
      dated.append(text.data(), text.size());
      return QorDateTime::ParseIso(QByteArrayView(dated));
    }
    default: return QorDateTime::ParseIso(text);
  }
}

void AppendDateTime(LoadColumn& column, QByteArrayView text) {
  if (!column.lastDateText.isEmpty() && text == QByteArrayView(column.lastDateText))
    return column.cells->AppendReal(column.lastDate);
  if (const auto value = ParseDateTime(column.decoding, text)) {
    column.lastDateText.resize(text.size());  // keeps its storage from row to row
    std::memcpy(column.lastDateText.data(), text.data(), static_cast<size_t>(text.size()));
    column.lastDate = *value;
    return column.cells->AppendReal(*value);
  }
  // 'infinity', an era before Christ, a year of five digits: kept as text,
  // which fails as a date when the record is read.
  column.cells->AppendText(text);
}

void AppendBytea(QorColumn& cells, const char* text) {
  size_t length = 0;
  unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &length);
  if (bytes == nullptr) throw std::bad_alloc();
  cells.AppendBlob(QByteArrayView(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(length)));
  PQfreemem(bytes);
}

void AppendValue(LoadColumn& column, const PGresult* result, int row, int field) {
  QorColumn& cells = *column.cells;
  if (PQgetisnull(result, row, field)) return cells.AppendNull();
  const char* value = PQgetvalue(result, row, field);
  const QByteArrayView text(value, PQgetlength(result, row, field));
  switch (column.decoding) {
    case Decoding::Integer: {
      qint64 number = 0;
      const auto [end, error] = std::from_chars(text.begin(), text.end(), number);
      if (error == std::errc() && end == text.end()) return cells.AppendInteger(number);
      break;
    }
    case Decoding::Float: {
      double number = 0;
      const auto [end, error] = std::from_chars(text.begin(), text.end(), number);
      if (error == std::errc() && end == text.end()) return cells.AppendReal(number);
      break;
    }
    case Decoding::Bool:
      return cells.AppendText(text == QByteArrayView("t") ? QByteArrayView("true") : QByteArrayView("false"));
    case Decoding::Bytea: return AppendBytea(cells, value);
    case Decoding::Date:
    case Decoding::Time:
    case Decoding::Timestamp:
    case Decoding::TimestampTz: return AppendDateTime(column, text);
    case Decoding::Text: break;
  }
  cells.AppendText(text);
}

}  // namespace

QorPgSession::QorPgSession(pg_conn* connection, Explain explain, QorProgress& progress)
    : connection_(connection), explain_(std::move(explain)), progress_(progress) {
  PQsetNoticeReceiver(connection_, &QorPgSession::ReceiveNotice, this);
}

QorPgSession::~QorPgSession() { PQsetNoticeReceiver(connection_, nullptr, nullptr); }

bool QorPgSession::ConnectionLost() const { return PQstatus(connection_) == CONNECTION_BAD; }

QString QorPgSession::ConnectionLostReason(bool withAdvice) {
  QString reason = QStringLiteral("связь с сервером базы данных потеряна (сервер остановлен или соединение разорвано)");
  if (withAdvice) reason += QStringLiteral("; проверьте, работает ли сервер, и повторите перенос");
  return reason;
}

QString QorPgSession::FoldUnquoted(const QString& name) {
  QString folded = name;
  for (QChar& c : folded)
    if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + ('a' - 'A'));
  return folded;
}

void QorPgSession::ReceiveNotice(void* self, const pg_result* result) {
  const QString text = QString::fromUtf8(PQresultErrorMessage(result)).simplified();
  if (!text.isEmpty()) static_cast<QorPgSession*>(self)->notices_ << text;
}

QString QorPgSession::Message(const pg_result* result) const {
  const char* message = result != nullptr ? PQresultErrorMessage(result) : "";
  if (message == nullptr || *message == '\0') message = PQerrorMessage(connection_);
  return QString::fromUtf8(message).trimmed();
}

void QorPgSession::Fail(const QString& what, const QString& reason) {
  QString message = what + QStringLiteral(": ");
  message += ConnectionLost() ? ConnectionLostReason(true) : reason;
  if (!notices_.isEmpty()) message += QStringLiteral(" (сообщения сервера: %1)").arg(notices_.join(QStringLiteral("; ")));
  notices_.clear();
  throw TqorError(explain_ ? explain_(message) : message);
}

void QorPgSession::DrainResults() {
  while (PGresult* raw = PQgetResult(connection_)) PQclear(raw);
}

QorPgResult QorPgSession::Exec(const QString& what, const QString& sql, const std::vector<Param>& params) {
  notices_.clear();
  std::vector<const char*> values;
  std::vector<int> lengths;
  for (const Param& param : params) {
    values.push_back(param ? param->constData() : nullptr);
    lengths.push_back(param ? static_cast<int>(param->size()) : 0);
  }
  const QByteArray text = sql.toUtf8();
  QorPgResult result(PQexecParams(connection_, text.constData(), static_cast<int>(params.size()), nullptr,
                                  values.data(), lengths.data(), nullptr, 0));
  const ExecStatusType status = PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail(what, Message(result.get()));
  return result;
}

void QorPgSession::Select(const QString& sql, QorRowSet& rows) {
  ClearUpperVectorState();
  notices_.clear();
  const QByteArray text = sql.toUtf8();
  if (PQsendQueryParams(connection_, text.constData(), 0, nullptr, nullptr, nullptr, nullptr, 0) != 1)
    Fail(QStringLiteral("Ошибка в запросе"), Message(nullptr));
  // Rows arrive one at a time instead of the whole result held twice.
  PQsetSingleRowMode(connection_);
  std::vector<LoadColumn> columns;
  bool described = false;
  QString error;
  progress_.Start();
  while (PGresult* raw = PQgetResult(connection_)) {
    const QorPgResult result(raw);
    const ExecStatusType status = PQresultStatus(raw);
    if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK) {
      if (error.isEmpty() && status != PGRES_COMMAND_OK) error = Message(raw);
      continue;
    }
    if (!described) {
      described = true;
      for (int i = 0; i < PQnfields(raw); ++i) {
        const Decoding decoding = DecodingOf(PQftype(raw, i));
        const int index = rows.AddColumn(QString::fromUtf8(PQfname(raw, i)), FieldTypeOf(decoding));
        if (const Oid table = PQftable(raw, i); table != InvalidOid)
          rows.SetColumnOrigin(index, QStringLiteral("pg:%1").arg(table));
        columns.push_back({&rows.Column(index), decoding});
      }
    }
    const int count = static_cast<int>(columns.size());
    for (int row = 0; row < PQntuples(raw); ++row) {
      for (int i = 0; i < count; ++i) AppendValue(columns[static_cast<size_t>(i)], raw, row, i);
      progress_.Add();
    }
  }
  if (!error.isEmpty()) Fail(described ? QStringLiteral("Ошибка чтения") : QStringLiteral("Ошибка в запросе"), error);
  progress_.Finish();
}

QStringList QorPgSession::Describe(const QString& sql) {
  notices_.clear();
  const QByteArray text = sql.toUtf8();
  const QorPgResult prepared(PQprepare(connection_, "", text.constData(), 0, nullptr));
  if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK)
    Fail(QStringLiteral("Ошибка в запросе"), Message(prepared.get()));
  const QorPgResult described(PQdescribePrepared(connection_, ""));
  if (PQresultStatus(described.get()) != PGRES_COMMAND_OK)
    Fail(QStringLiteral("Ошибка в запросе"), Message(described.get()));
  QStringList names;
  for (int i = 0; i < PQnfields(described.get()); ++i) names << QString::fromUtf8(PQfname(described.get(), i));
  return names;
}

void QorPgSession::StartCopy(const QString& what, const QString& sql) {
  notices_.clear();
  const QByteArray text = sql.toUtf8();
  const QorPgResult start(PQexecParams(connection_, text.constData(), 0, nullptr, nullptr, nullptr, nullptr, 0));
  if (PQresultStatus(start.get()) != PGRES_COPY_IN) {
    const QString reason = Message(start.get());
    DrainResults();
    Fail(what, reason);
  }
}

void QorPgSession::PutCopyData(const QString& what, const QByteArray& data) {
  if (PQputCopyData(connection_, data.constData(), static_cast<int>(data.size())) == 1) return;
  const QString reason = Message(nullptr);
  EndCopy(what, true);
  Fail(what, reason);
}

qint64 QorPgSession::EndCopy(const QString& what, bool aborted) {
  QString error;
  if (PQputCopyEnd(connection_, aborted ? "aborted" : nullptr) != 1) error = Message(nullptr);
  qint64 rows = 0;
  while (PGresult* raw = PQgetResult(connection_)) {
    const QorPgResult result(raw);
    if (PQresultStatus(raw) != PGRES_COMMAND_OK) {
      if (error.isEmpty()) error = Message(raw);
    } else {
      rows = RowsAffected(raw);
    }
  }
  if (!error.isEmpty() && !aborted) Fail(what, error);
  return rows;
}

qint64 QorPgSession::RowsAffected(const pg_result* result) {
  const char* tuples = PQcmdTuples(const_cast<PGresult*>(result));
  qint64 rows = 0;
  std::from_chars(tuples, tuples + std::strlen(tuples), rows);
  return rows;
}
