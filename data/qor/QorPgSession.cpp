/*
 * Runs queries and COPY commands on a libpq connection and loads their results into a row set.
 * Select tries COPY ... TO STDOUT first, with the columns taken from a prepared description, and
 * falls back to single-row mode when the query's text or the server does not allow the copy. Both
 * ways turn the server's text into typed cells through AppendValue, with one LoadColumn per result
 * column. Saving runs StartCopy, then PutCopyData as often as needed, then EndCopy. Notices gather
 * in notices_ and are quoted when Fail throws.
 */
#include "data/qor/QorPgSession.h"

#include "data/VectorState.h"
#include "data/qor/QorDateTime.h"
#include "data/qor/TqorError.h"

#include <libpq-fe.h>

#include <cctype>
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

// Types without a case here, such as uuid or json, are kept as the server's text.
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

// Bool and bytea columns count as Text in the row set: a bool becomes the word true or false, and
// bytea bytes go in through AppendBlob.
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
  // Empty until a value has been parsed, which tells AppendDateTime that lastDate holds nothing
  // yet.
  QByteArray lastDateText = QByteArray();
  double lastDate = 0.0;
};

std::optional<QorDateTime::TDateTime> ParseDateTime(Decoding decoding, QByteArrayView text) {
  switch (decoding) {
    case Decoding::TimestampTz: return QorDateTime::ParseIsoUtc(text);
    case Decoding::Time: {
      // A time of day stands on the first day of the date-time count.
      QByteArray dated = "1899-12-30 ";
      // 06:00:00 becomes 1899-12-30 06:00:00, a quarter of a day after day 0, so 0.25.
      dated.append(text.data(), text.size());
      return QorDateTime::ParseIso(QByteArrayView(dated));
    }
    default: return QorDateTime::ParseIso(text);
  }
}

void AppendDateTime(LoadColumn& column, QByteArrayView text) {
  if (!column.lastDateText.isEmpty() && text == QByteArrayView(column.lastDateText))
    return column.cells->AppendReal(column.lastDate);
  // Only a text that parsed is remembered; one that failed is tried again on the next row and ends
  // as text again.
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

void AppendBytea(QorColumn& cells, QByteArrayView text) {
  // PQunescapeBytea reads up to a terminating zero, which a view into a longer buffer need not
  // have, so the value is copied first.
  const QByteArray terminated = text.toByteArray();
  size_t length = 0;
  // libpq allocates the result, so it goes back through PQfreemem; null means that memory ran out.
  unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(terminated.constData()), &length);
  if (bytes == nullptr) throw std::bad_alloc();
  cells.AppendBlob(QByteArrayView(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(length)));
  PQfreemem(bytes);
}

// A value that is not null, from its text as the server gives it.
void AppendValue(LoadColumn& column, QByteArrayView text) {
  QorColumn& cells = *column.cells;
  switch (column.decoding) {
    // The whole text must be a number that fits 64 bits; "12a" or an overflow leaves the switch
    // and is kept as text by the last line.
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
    case Decoding::Bytea: return AppendBytea(cells, text);
    case Decoding::Date:
    case Decoding::Time:
    case Decoding::Timestamp:
    case Decoding::TimestampTz: return AppendDateTime(column, text);
    case Decoding::Text: break;
  }
  cells.AppendText(text);
}

void AppendValue(LoadColumn& column, const PGresult* result, int row, int field) {
  // PQgetvalue gives an empty string for null as well, so null has to be asked for first.
  if (PQgetisnull(result, row, field)) return column.cells->AppendNull();
  AppendValue(column, QByteArrayView(PQgetvalue(result, row, field), PQgetlength(result, row, field)));
}

// The columns a result describes, added to the row set with their types
// and the tables they come from, ready to be loaded.
std::vector<LoadColumn> AddColumns(const PGresult* description, QorRowSet& rows) {
  std::vector<LoadColumn> columns;
  for (int i = 0; i < PQnfields(description); ++i) {
    const Decoding decoding = DecodingOf(PQftype(description, i));
    const int index = rows.AddColumn(QString::fromUtf8(PQfname(description, i)), FieldTypeOf(decoding));
    // A computed column, such as a sum, belongs to no table and gets no origin; a column of table
    // number 16384 gets "pg:16384".
    if (const Oid table = PQftable(description, i); table != InvalidOid)
      rows.SetColumnOrigin(index, QStringLiteral("pg:%1").arg(table));
    // The address is taken while later columns are still to be added, so the row set must not move
    // its columns as it grows.
    columns.push_back({&rows.Column(index), decoding});
  }
  return columns;
}

// The query inside COPY ( ... ) TO STDOUT, when it can stand there: one
// SELECT, WITH, VALUES or TABLE statement with no semicolon but at its end.
// The line breaks around it keep a comment on its last line from hiding the
// closing parenthesis.
std::optional<QByteArray> CopyStatementOf(const QByteArray& sql) {
  QByteArray text = sql.trimmed();
  while (text.endsWith(';')) text = text.chopped(1).trimmed();
  // A semicolon inside a quoted text counts too; such a query merely takes the row-by-row way.
  if (text.contains(';')) return std::nullopt;
  qsizetype word = 0;
  while (word < text.size() && std::isalpha(static_cast<unsigned char>(text[word]))) ++word;
  const QByteArray first = text.left(word).toLower();
  // A query that opens with a parenthesis or a comment gives an empty word and is turned away here
  // as well.
  if (first != "select" && first != "with" && first != "values" && first != "table") return std::nullopt;
  return QByteArray("COPY (\n") + text + QByteArray("\n) TO STDOUT");
}

// One field of a row of COPY's text format, its escapes undone into
// buffer when it has any; the view stays valid until the next call.
QByteArrayView Unescaped(QByteArrayView field, QByteArray& buffer) {
  if (!field.contains('\\')) return field;
  buffer.resize(0);
  for (qsizetype i = 0; i < field.size(); ++i) {
    char c = field[i];
    // A backslash that ends the field has nothing to escape and stays as it is.
    if (c != '\\' || i + 1 == field.size()) {
      buffer.append(c);
      continue;
    }
    c = field[++i];
    switch (c) {
      case 'b': buffer.append('\b'); break;
      case 'f': buffer.append('\f'); break;
      case 'n': buffer.append('\n'); break;
      case 'r': buffer.append('\r'); break;
      case 't': buffer.append('\t'); break;
      case 'v': buffer.append('\v'); break;
      case 'x': {  // \xh or \xhh
        int value = 0, digits = 0;
        while (digits < 2 && i + 1 < field.size() && std::isxdigit(static_cast<unsigned char>(field[i + 1]))) {
          const char h = field[++i];
          // Setting bit 0x20 turns A-F into a-f: \x4F gives 4, then 4 * 16 + 15 = 79, the letter
          // O.
          value = value * 16 + (h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
          ++digits;
        }
        buffer.append(digits > 0 ? static_cast<char>(value) : 'x');
        break;
      }
      default:
        if (c >= '0' && c <= '7') {  // \d, \dd or \ddd in octal
          // \101 gives 1, then 1 * 8 + 0 = 8, then 8 * 8 + 1 = 65, the letter A.
          int value = c - '0', digits = 1;
          while (digits < 3 && i + 1 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '7') {
            value = value * 8 + (field[++i] - '0');
            ++digits;
          }
          buffer.append(static_cast<char>(value));
        } else {
          buffer.append(c);  // \\ and any other character stand for themselves
        }
    }
  }
  return QByteArrayView(buffer);
}

}  // namespace

QorPgSession::QorPgSession(pg_conn* connection, Explain explain, QorProgress& progress)
    : connection_(connection), explain_(std::move(explain)), progress_(progress) {
  // libpq keeps this pointer and hands it to ReceiveNotice, so the session must not change its
  // address.
  PQsetNoticeReceiver(connection_, &QorPgSession::ReceiveNotice, this);
}

QorPgSession::~QorPgSession() { PQsetNoticeReceiver(connection_, nullptr, nullptr); }

// libpq marks a connection bad when an operation on it fails, so a loss shows here only after a
// command has run into it.
bool QorPgSession::ConnectionLost() const { return PQstatus(connection_) == CONNECTION_BAD; }

QString QorPgSession::ConnectionLostReason(bool withAdvice) {
  QString reason = QStringLiteral("связь с сервером базы данных потеряна (сервер остановлен или соединение разорвано)");
  if (withAdvice) reason += QStringLiteral("; проверьте, работает ли сервер, и повторите перенос");
  return reason;
}

QString QorPgSession::FoldUnquoted(const QString& name) {
  QString folded = name;
  // Only A to Z are folded, so "Cow" gives "cow", while Cyrillic letters keep their case.
  for (QChar& c : folded)
    if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + ('a' - 'A'));
  return folded;
}

void QorPgSession::ReceiveNotice(void* self, const pg_result* result) {
  const QString text = QString::fromUtf8(PQresultErrorMessage(result)).simplified();
  if (!text.isEmpty()) static_cast<QorPgSession*>(self)->notices_ << text;
}

QString QorPgSession::Message(const pg_result* result) const {
  // The result's own message comes first; the connection's last error stands in when there is no
  // result, as after a failed send.
  const char* message = result != nullptr ? PQresultErrorMessage(result) : "";
  if (message == nullptr || *message == '\0') message = PQerrorMessage(connection_);
  return QString::fromUtf8(message).trimmed();
}

void QorPgSession::Fail(const QString& what, const QString& reason) {
  QString message = what + QStringLiteral(": ");
  // Once the connection is gone, the reason passed in gives way to the one the user can act on.
  message += ConnectionLost() ? ConnectionLostReason(true) : reason;
  if (!notices_.isEmpty()) message += QStringLiteral(" (сообщения сервера: %1)").arg(notices_.join(QStringLiteral("; ")));
  // Cleared before the throw, so that the next failure does not quote them again.
  notices_.clear();
  throw TqorError(explain_ ? explain_(message) : message);
}

// libpq takes no new command until PQgetResult has returned null.
void QorPgSession::DrainResults() {
  while (PGresult* raw = PQgetResult(connection_)) PQclear(raw);
}

QorPgResult QorPgSession::Exec(const QString& what, const QString& sql, const std::vector<Param>& params) {
  notices_.clear();
  std::vector<const char*> values;
  std::vector<int> lengths;
  // A null pointer stands for SQL null. The others point into params, which must stay unchanged
  // until the call returns.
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
  // SelectByCopy adds columns only once the copy has begun, so after false the second way still
  // starts with an untouched row set.
  if (const std::optional<QByteArray> copy = CopyStatementOf(text))
    if (SelectByCopy(text, *copy, rows)) return;
  SelectByRows(text, rows);
}

namespace {

// COPY's text format: a line per row, fields parted by tabs, \N for null.
void DecodeCopyRow(QByteArrayView line, std::vector<LoadColumn>& columns, QByteArray& buffer) {
  if (line.endsWith('\n')) line.chop(1);
  const char* at = line.data();
  const char* const end = at + line.size();
  for (size_t i = 0; i < columns.size(); ++i) {
    const auto* tab = static_cast<const char*>(std::memchr(at, '\t', static_cast<size_t>(end - at)));
    const char* fieldEnd = tab != nullptr ? tab : end;
    // A tab must follow each field but the last, and none may follow the last: with three columns,
    // a missing tab is met at i = 0 or 1 and a surplus one at i = 2.
    if ((tab == nullptr) != (i + 1 == columns.size()))
      throw TqorError(QStringLiteral("Ошибка чтения: строка данных сервера с %1 полями вместо %2")
                          .arg(line.count('\t') + 1)
                          .arg(columns.size()));
    const QByteArrayView field(at, fieldEnd - at);
    // Compared before the escapes are undone: a stored text of backslash and N arrives with its
    // backslash doubled and so does not match here.
    if (field == QByteArrayView("\\N"))
      columns[i].cells->AppendNull();
    else
      AppendValue(columns[i], Unescaped(field, buffer));
    at = fieldEnd + 1;
  }
}

}  // namespace

// Reads the rows through COPY ... TO STDOUT: one stream of lines instead of
// a result per row. The columns' names, types and tables come from the
// server's description of the query prepared alone. False, with nothing
// read, when the server refuses the copy of a query it can run; then a
// savepoint has kept an open transaction from failing with it.
bool QorPgSession::SelectByCopy(const QByteArray& query, const QByteArray& copy, QorRowSet& rows) {
  // An error in the query itself is thrown here, so a refusal further down concerns the copy
  // alone.
  const QorPgResult described = Described(query);
  const PGresult* description = described.get();
  if (PQnfields(description) == 0) return false;

  // A failed statement aborts the whole open transaction, hence the savepoint; outside a
  // transaction SAVEPOINT would itself be an error.
  const bool inTransaction = PQtransactionStatus(connection_) == PQTRANS_INTRANS;
  if (inTransaction) Exec(QStringLiteral("Ошибка чтения"), QStringLiteral("SAVEPOINT kormil_copy"));
  const QorPgResult started(PQexecParams(connection_, copy.constData(), 0, nullptr, nullptr, nullptr, nullptr, 0));
  if (PQresultStatus(started.get()) != PGRES_COPY_OUT) {
    DrainResults();
    if (ConnectionLost()) Fail(QStringLiteral("Ошибка чтения"), Message(started.get()));
    if (inTransaction) {
      // Rolling back to a savepoint leaves it standing, so it is released as well.
      Exec(QStringLiteral("Ошибка чтения"), QStringLiteral("ROLLBACK TO SAVEPOINT kormil_copy"));
      Exec(QStringLiteral("Ошибка чтения"), QStringLiteral("RELEASE SAVEPOINT kormil_copy"));
    }
    // Otherwise notices of the refused copy could be quoted in a failure of the fallback.
    notices_.clear();
    return false;
  }

  std::vector<LoadColumn> columns = AddColumns(description, rows);
  progress_.Start();
  QString error;
  QByteArray buffer;
  char* line = nullptr;
  int length = 0;
  try {
    while ((length = PQgetCopyData(connection_, &line, 0)) > 0) {
      // libpq allocates the line; the holder frees it even when decoding throws.
      const std::unique_ptr<char, void (*)(void*)> held(line, PQfreemem);
      DecodeCopyRow(QByteArrayView(line, length), columns, buffer);
      // This throws as well when the user has stopped the command, and the handler below then
      // empties the stream.
      progress_.Add();
    }
  } catch (...) {
    // The rest of the stream is read, so that the connection can go on.
    while ((length = PQgetCopyData(connection_, &line, 0)) > 0) PQfreemem(line);
    DrainResults();
    // The result is ignored, since a throw from Exec would replace the failure being passed on.
    if (inTransaction) QorPgResult(PQexec(connection_, "RELEASE SAVEPOINT kormil_copy"));
    throw;
  }
  // -1 marks the end of the stream, -2 a failure while reading it.
  if (length == -2) error = Message(nullptr);
  // An error the server meets midway shows in the results after the stream, so the load has
  // succeeded only once these are checked.
  while (PGresult* raw = PQgetResult(connection_)) {
    const QorPgResult result(raw);
    if (PQresultStatus(raw) != PGRES_COMMAND_OK && error.isEmpty()) error = Message(raw);
  }
  if (!error.isEmpty()) Fail(QStringLiteral("Ошибка чтения"), error);
  if (inTransaction) Exec(QStringLiteral("Ошибка чтения"), QStringLiteral("RELEASE SAVEPOINT kormil_copy"));
  progress_.Finish();
  return true;
}

void QorPgSession::SelectByRows(const QByteArray& text, QorRowSet& rows) {
  // Sent without waiting for the result, because single-row mode has to be chosen between the send
  // and the first PQgetResult.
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
      // The first error is kept and the loop goes on to null, which frees the connection for the
      // next command.
      if (error.isEmpty() && status != PGRES_COMMAND_OK) error = Message(raw);
      continue;
    }
    // The closing PGRES_TUPLES_OK describes the columns even when it has no rows, so an empty
    // result still gets its columns.
    if (!described) {
      described = true;
      columns = AddColumns(raw, rows);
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

QorPgResult QorPgSession::Described(const QByteArray& query) {
  // The empty name is the unnamed statement, which the next prepare replaces, so nothing has to be
  // deallocated. Preparing does not run the query.
  const QorPgResult prepared(PQprepare(connection_, "", query.constData(), 0, nullptr));
  if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK)
    Fail(QStringLiteral("Ошибка в запросе"), Message(prepared.get()));
  QorPgResult described(PQdescribePrepared(connection_, ""));
  if (PQresultStatus(described.get()) != PGRES_COMMAND_OK)
    Fail(QStringLiteral("Ошибка в запросе"), Message(described.get()));
  return described;
}

QStringList QorPgSession::Describe(const QString& sql) {
  notices_.clear();
  const QorPgResult described = Described(sql.toUtf8());
  QStringList names;
  for (int i = 0; i < PQnfields(described.get()); ++i) names << QString::fromUtf8(PQfname(described.get(), i));
  return names;
}

void QorPgSession::StartCopy(const QString& what, const QString& sql) {
  notices_.clear();
  const QByteArray text = sql.toUtf8();
  const QorPgResult start(PQexecParams(connection_, text.constData(), 0, nullptr, nullptr, nullptr, nullptr, 0));
  if (PQresultStatus(start.get()) != PGRES_COPY_IN) {
    // Taken before the drain, as Message may fall back on the connection's latest error.
    const QString reason = Message(start.get());
    DrainResults();
    Fail(what, reason);
  }
}

void QorPgSession::PutCopyData(const QString& what, const QByteArray& data) {
  // libpq takes the size as an int, so a piece must stay below 2 GiB.
  if (PQputCopyData(connection_, data.constData(), static_cast<int>(data.size())) == 1) return;
  const QString reason = Message(nullptr);
  // The connection has to leave copy mode before it can be used again. With aborted set EndCopy
  // does not throw, so the reason read above is the one reported.
  EndCopy(what, true);
  Fail(what, reason);
}

qint64 QorPgSession::EndCopy(const QString& what, bool aborted) {
  QString error;
  // An error text given to PQputCopyEnd makes the server fail the copy, so none of its rows are
  // stored.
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
  // After an abort the server's error is the expected answer and is left out; PutCopyData throws
  // its own reason.
  if (!error.isEmpty() && !aborted) Fail(what, error);
  return rows;
}

qint64 QorPgSession::RowsAffected(const pg_result* result) {
  const char* tuples = PQcmdTuples(const_cast<PGresult*>(result));
  qint64 rows = 0;
  // After COPY of 25 rows the text is "25"; a command without a count gives an empty text, and
  // rows stays 0.
  std::from_chars(tuples, tuples + std::strlen(tuples), rows);
  return rows;
}
