#include "data/postgres/QorPgSession.h"

#include "data/store/VectorState.h"
#include "data/qor/QorLockLimit.h"
#include "data/postgres/QorPgCopyRows.h"
#include "data/postgres/QorPgLoadColumn.h"
#include "data/qor/TqorError.h"

#include <QElapsedTimer>

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>

void QorPgResultDeleter::operator()(pg_result* result) const { PQclear(result); }

namespace {

// The columns a result describes, added to the row set with their types
// and the tables they come from, ready to be loaded.
std::vector<QorPgLoadColumn> AddColumns(const PGresult* description, QorRowSet& rows) {
  std::vector<QorPgLoadColumn> columns;
  for (int i = 0; i < PQnfields(description); ++i) {
    const Oid type = PQftype(description, i);
    const int index = rows.AddColumn(QString::fromUtf8(PQfname(description, i)), QorPgLoadColumn::FieldTypeOf(type));
    if (const Oid table = PQftable(description, i); table != InvalidOid)
      rows.SetColumnOrigin(index, QStringLiteral("pg:%1").arg(table));
    columns.emplace_back(rows.Column(index), type);
  }
  return columns;
}

// Whether every column of a result can be read in the binary form.
bool ReadsBinary(const PGresult* description) {
  for (int i = 0; i < PQnfields(description); ++i)
    if (!QorPgLoadColumn::ReadsBinary(PQftype(description, i))) return false;
  return true;
}

// The query inside COPY ( ... ) TO STDOUT, when it can stand there: one
// SELECT, WITH, VALUES or TABLE statement with no semicolon but at its end.
// The line breaks around it keep a comment on its last line from hiding the
// closing parenthesis.
std::optional<QByteArray> CopyStatementOf(const QByteArray& sql) {
  QByteArray text = sql.trimmed();
  while (text.endsWith(';')) text = text.chopped(1).trimmed();
  if (text.contains(';')) return std::nullopt;
  qsizetype word = 0;
  while (word < text.size() && std::isalpha(static_cast<unsigned char>(text[word]))) ++word;
  const QByteArray first = text.left(word).toLower();
  if (first != "select" && first != "with" && first != "values" && first != "table") return std::nullopt;
  return QByteArray("COPY (\n") + text + QByteArray("\n) TO STDOUT");
}

}  // namespace

QorPgSession::QorPgSession(pg_conn* connection, Explain explain, QorProgress& progress)
    : connection_(connection),
      explain_(std::move(explain)),
      progress_(progress),
      lockTimeout_(QorLockLimit::Milliseconds()),
      watch_(connection) {
  PQsetNoticeReceiver(connection_, &QorPgSession::ReceiveNotice, this);
}

QorPgSession::~QorPgSession() { PQsetNoticeReceiver(connection_, nullptr, nullptr); }

bool QorPgSession::ConnectionLost() const { return PQstatus(connection_) == CONNECTION_BAD; }

void QorPgSession::SetLockTimeout(int milliseconds) {
  Exec(QStringLiteral("Установка lock_timeout"), QStringLiteral("SELECT pg_catalog.set_config('lock_timeout', $1, false)"),
       {QByteArray::number(milliseconds)});
  lockTimeout_ = milliseconds;
}

// pg_settings gives each limit in its unit, milliseconds for these three;
// a server before version 14 has no idle_session_timeout.
void QorPgSession::ReadServerTimeouts() {
  timeouts_.SetRole(QString::fromUtf8(PQuser(connection_)));
  try {
    const QorPgResult settings =
        Exec(QStringLiteral("Чтение параметров сервера"),
             QStringLiteral("SELECT name, setting FROM pg_catalog.pg_settings WHERE name IN ('statement_timeout', "
                            "'idle_in_transaction_session_timeout', 'idle_session_timeout')"));
    for (int row = 0; row < PQntuples(settings.get()); ++row)
      timeouts_.Set(QString::fromUtf8(PQgetvalue(settings.get(), row, 0)),
                    QByteArray(PQgetvalue(settings.get(), row, 1)).toInt());
  } catch (const TqorError&) {
  }
}

bool QorPgSession::TransactionGoesOn() const {
  const PGTransactionStatusType status = PQtransactionStatus(connection_);
  return status == PQTRANS_INTRANS || status == PQTRANS_ACTIVE;
}

bool QorPgSession::BinaryCopyAllowed() const {
  const char* integer = PQparameterStatus(connection_, "integer_datetimes");
  return integer != nullptr && std::strcmp(integer, "on") == 0;
}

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
  auto& session = *static_cast<QorPgSession*>(self);
  const QString text = QString::fromUtf8(PQresultErrorMessage(result)).simplified();
  if (!text.isEmpty()) session.notices_ << text;
  const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  if (severity != nullptr && std::strcmp(severity, "FATAL") == 0 && state != nullptr) {
    session.fatalState_ = state;
    session.fatalWords_ = QString::fromUtf8(PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY));
  }
}

QString QorPgSession::Message(const pg_result* result) const {
  const char* message = result != nullptr ? PQresultErrorMessage(result) : "";
  if (message == nullptr || *message == '\0') message = PQerrorMessage(connection_);
  return QString::fromUtf8(message).trimmed();
}

// A statement that gave up waiting for a lock (lock_not_available, as
// lock_timeout ends it) is told by what it was seen waiting for; one that
// the server ended by another limit of its own, by that limit. Where the
// server closed the connection while no statement was under way, its
// reason came as a notice before the statement failed.
QorPgSession::Failure QorPgSession::FailureOf(const pg_result* result) const {
  const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  if (state != nullptr && std::strcmp(state, "55P03") == 0)
    return {QorPgLockWatch::Reason(lockWait_, lockTimeout_), true, false, FactsOf(result)};
  QString words = state != nullptr ? QString::fromUtf8(PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY)) : QString();
  if (state == nullptr && !fatalState_.isEmpty() && ConnectionLost()) {
    state = fatalState_.constData();
    words = fatalWords_;
  }
  if (const std::optional<QString> limit = timeouts_.Reason(state, words)) {
    TqorErrorFacts facts = FactsOf(result);
    facts.kind = TqorErrorKind::Timeout;
    if (facts.engineCode.isEmpty()) facts.engineCode = QString::fromLatin1(state);
    if (facts.engineText.isEmpty()) facts.engineText = words;
    return {*limit, false, QorPgTimeouts::EndsTheSession(state), facts};
  }
  return {Message(result), false, false, FactsOf(result)};
}

namespace {

QString Field(const pg_result* result, int field) { return QString::fromUtf8(PQresultErrorField(result, field)); }

// The kind of a failure by its SQLSTATE: the exact code where one names it,
// otherwise its class.
TqorErrorKind KindOfState(const QString& state) {
  static const std::array<std::pair<const char*, TqorErrorKind>, 13> kExact{{
      {"23505", TqorErrorKind::KeyClash},       {"42P01", TqorErrorKind::MissingTable},
      {"42703", TqorErrorKind::MissingColumn},  {"42501", TqorErrorKind::Permission},
      {"28P01", TqorErrorKind::Authentication}, {"28000", TqorErrorKind::Authentication},
      {"55P03", TqorErrorKind::Busy},           {"53100", TqorErrorKind::DiskFull},
      {"53200", TqorErrorKind::OutOfMemory},    {"57014", TqorErrorKind::Timeout},
      {"57P01", TqorErrorKind::ConnectionLost}, {"P0001", TqorErrorKind::Trigger},
      {"25P03", TqorErrorKind::Timeout},
  }};
  for (const auto& [code, kind] : kExact)
    if (state == QLatin1String(code)) return kind;
  if (state.startsWith(QLatin1String("08"))) return TqorErrorKind::ConnectionLost;
  if (state.startsWith(QLatin1String("23"))) return TqorErrorKind::Constraint;
  if (state.startsWith(QLatin1String("53"))) return TqorErrorKind::OutOfMemory;
  return TqorErrorKind::Other;
}

// The values of a clashing key from the detail's "(columns)=(values)": the
// server builds that part itself, in any language, around the words it
// translates; the values are what follows "=(" up to the last ")".
QString ClashingKey(const QString& detail) {
  const qsizetype equals = detail.indexOf(QLatin1String(")=("));
  const qsizetype end = detail.lastIndexOf(QLatin1Char(')'));
  if (equals < 0 || end < equals + 3) return QString();
  return detail.mid(equals + 3, end - equals - 3);
}

// The name that begins at a 1-based character position of a statement: the
// server points there at the table or column it does not know.
QString NameAt(const QByteArray& statement, const QString& position) {
  bool number = false;
  const qsizetype at = position.toLongLong(&number) - 1;
  const QString text = QString::fromUtf8(statement);
  if (!number || at < 0 || at >= text.size()) return QString();
  if (text[at] == QLatin1Char('"')) {
    const qsizetype close = text.indexOf(QLatin1Char('"'), at + 1);
    return close < 0 ? QString() : text.mid(at + 1, close - at - 1);
  }
  qsizetype end = at;
  while (end < text.size() && (text[end].isLetterOrNumber() || text[end] == QLatin1Char('_'))) ++end;
  return text.mid(at, end - at);
}

}  // namespace

TqorErrorFacts QorPgSession::FactsOf(const pg_result* result) const {
  TqorErrorFacts facts;
  if (result == nullptr || PQresultErrorField(result, PG_DIAG_SQLSTATE) == nullptr) {
    if (ConnectionLost()) facts.kind = TqorErrorKind::ConnectionLost;
    facts.engineText = Message(result);
    return facts;
  }
  facts.engineCode = Field(result, PG_DIAG_SQLSTATE);
  facts.kind = KindOfState(facts.engineCode);
  facts.engineText = Message(result);
  facts.table = Field(result, PG_DIAG_TABLE_NAME);
  facts.column = Field(result, PG_DIAG_COLUMN_NAME);
  facts.constraint = Field(result, PG_DIAG_CONSTRAINT_NAME);
  facts.statement = QString::fromUtf8(sent_);
  if (facts.kind == TqorErrorKind::KeyClash) facts.key = ClashingKey(Field(result, PG_DIAG_MESSAGE_DETAIL));
  const QString position = Field(result, PG_DIAG_STATEMENT_POSITION);
  if (facts.kind == TqorErrorKind::MissingTable && facts.table.isEmpty()) facts.table = NameAt(sent_, position);
  if (facts.kind == TqorErrorKind::MissingColumn && facts.column.isEmpty()) facts.column = NameAt(sent_, position);
  return facts;
}

void QorPgSession::Fail(const QString& what, const QString& reason) {
  Failure failure{reason, false, false, {}};
  failure.facts.engineText = reason;
  if (ConnectionLost()) failure.facts.kind = TqorErrorKind::ConnectionLost;
  Fail(what, failure);
}

void QorPgSession::Fail(const QString& what, const Failure& failure) {
  QString message = what + QStringLiteral(": ");
  const bool lost = ConnectionLost();
  endedBeforeStatement_ = lost && failure.endsSession;
  message += lost && !failure.endsSession ? ConnectionLostReason(true) : failure.reason;
  if (!notices_.isEmpty()) message += QStringLiteral(" (сообщения сервера: %1)").arg(notices_.join(QStringLiteral("; ")));
  notices_.clear();
  TqorErrorFacts facts = failure.facts;
  if (lost && !failure.endsSession) facts.kind = TqorErrorKind::ConnectionLost;
  if (failure.lock && !lost) throw TqorLockError(explain_ ? explain_(message) : message, std::move(facts));
  throw TqorError(explain_ ? explain_(message) : message, std::move(facts));
}

void QorPgSession::DrainResults() {
  while (PGresult* raw = PQgetResult(connection_)) PQclear(raw);
}

// As PQexec does, whatever an earlier statement left unread is dropped
// before the next is sent; a COPY still under way is left to fail it.
void QorPgSession::Settle() {
  while (PGresult* raw = PQgetResult(connection_)) {
    const ExecStatusType status = PQresultStatus(raw);
    PQclear(raw);
    if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) return;
  }
}

// The server is asked what the statement waits for once it has run for a
// share of the lock timeout, and again at that pace while it runs: a wait
// for a lock is seen before the timeout ends it.
void QorPgSession::Await() {
  if (!PQisBusy(connection_)) return;
  const int look = std::clamp(lockTimeout_ / 3, 20, 1000);
  pollfd socket{PQsocket(connection_), POLLIN, 0};
  while (PQisBusy(connection_)) {
    const int ready = poll(&socket, 1, look);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && PQconsumeInput(connection_) == 0) break;  // the connection is gone: the result tells
    if (ready == 0) LookForLockWait();
  }
  progress_.WaitEnds();
}

void QorPgSession::LookForLockWait() {
  std::optional<QorPgLockWatch::Wait> wait = watch_.Look();
  if (wait) {
    progress_.WaitBegins(QorPgLockWatch::Waiting(wait));
    lockWait_ = std::move(wait);
  } else {
    progress_.WaitEnds();
  }
}

QorPgResult QorPgSession::Answer() {
  lockWait_.reset();
  QorPgResult last;
  for (Await(); PGresult* raw = PQgetResult(connection_); Await()) {
    // A failure is the answer: what may follow it (libpq's own result that
    // the server closed the connection, after the server's reason why) says
    // less.
    if (last && PQresultStatus(last.get()) == PGRES_FATAL_ERROR) {
      PQclear(raw);
      continue;
    }
    last.reset(raw);
    const ExecStatusType status = PQresultStatus(raw);
    if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) break;
  }
  return last;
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
  QorPgResult result;
  Settle();
  sent_ = text;
  if (PQsendQueryParams(connection_, text.constData(), static_cast<int>(params.size()), nullptr, values.data(),
                        lengths.data(), nullptr, 0) == 1)
    result = Answer();
  const ExecStatusType status = PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail(what, FailureOf(result.get()));
  return result;
}

void QorPgSession::Select(const QString& sql, QorRowSet& rows) {
  ClearUpperVectorState();
  notices_.clear();
  const QByteArray text = sql.toUtf8();
  if (const std::optional<QByteArray> copy = CopyStatementOf(text))
    if (SelectByCopy(text, *copy, rows)) return;
  SelectByRows(text, rows);
}

// Reads the rows through COPY ... TO STDOUT: one stream instead of a result
// per row, in the binary form when every column can be read so (the server
// then writes no numbers or date-times as text, and they need no parsing
// here). The columns' names, types and tables come from the server's
// description of the query prepared alone. False, with nothing
// read, when the server refuses the copy of a query it can run; then a
// savepoint has kept an open transaction from failing with it.
bool QorPgSession::SelectByCopy(const QByteArray& query, const QByteArray& copy, QorRowSet& rows) {
  const QorPgResult described = Described(query);
  const PGresult* description = described.get();
  if (PQnfields(description) == 0) return false;

  const QorPgCopyRows::Form form =
      BinaryCopyAllowed() && ReadsBinary(description) ? QorPgCopyRows::Form::Binary : QorPgCopyRows::Form::Text;
  const QByteArray statement = form == QorPgCopyRows::Form::Binary ? copy + " (FORMAT binary)" : copy;
  const bool inTransaction = PQtransactionStatus(connection_) == PQTRANS_INTRANS;
  if (inTransaction) Exec(QStringLiteral("Ошибка чтения"), QStringLiteral("SAVEPOINT kormil_copy"));
  QorPgResult started;
  Settle();
  sent_ = statement;
  if (PQsendQueryParams(connection_, statement.constData(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 1)
    started = Answer();
  if (PQresultStatus(started.get()) != PGRES_COPY_OUT) {
    DrainResults();
    const Failure failure = FailureOf(started.get());
    if (ConnectionLost()) Fail(QStringLiteral("Ошибка чтения"), failure);
    if (inTransaction) {
      Exec(QStringLiteral("Ошибка чтения"), QStringLiteral("ROLLBACK TO SAVEPOINT kormil_copy"));
      Exec(QStringLiteral("Ошибка чтения"), QStringLiteral("RELEASE SAVEPOINT kormil_copy"));
    }
    // Read row by row, the query would wait for the same lock again.
    if (failure.lock) Fail(QStringLiteral("Ошибка чтения"), failure);
    notices_.clear();
    return false;
  }

  QorPgCopyRows decoder(AddColumns(description, rows), form);
  progress_.Start();
  char* piece = nullptr;
  int length = 0;
  try {
    while ((length = PQgetCopyData(connection_, &piece, 0)) > 0) {
      const std::unique_ptr<char, void (*)(void*)> held(piece, PQfreemem);
      progress_.Add(decoder.Decode(QByteArrayView(piece, length)));
    }
  } catch (...) {
    // The rest of the stream is read, so that the connection can go on.
    while ((length = PQgetCopyData(connection_, &piece, 0)) > 0) PQfreemem(piece);
    DrainResults();
    if (inTransaction) QorPgResult(PQexec(connection_, "RELEASE SAVEPOINT kormil_copy"));
    throw;
  }
  // The statement's own result says why the stream broke off, with the
  // server's SQLSTATE; libpq's word on the stream is the fallback.
  std::optional<Failure> failure;
  while (PGresult* raw = PQgetResult(connection_)) {
    const QorPgResult result(raw);
    if (PQresultStatus(raw) != PGRES_COMMAND_OK && !failure) failure = FailureOf(raw);
  }
  if (!failure && length == -2) failure = Failure{Message(nullptr), false, false, FactsOf(nullptr)};
  if (failure) Fail(QStringLiteral("Ошибка чтения"), *failure);
  if (inTransaction) Exec(QStringLiteral("Ошибка чтения"), QStringLiteral("RELEASE SAVEPOINT kormil_copy"));
  decoder.CheckEnded();
  progress_.Finish();
  return true;
}

void QorPgSession::SelectByRows(const QByteArray& text, QorRowSet& rows) {
  Settle();
  sent_ = text;
  if (PQsendQueryParams(connection_, text.constData(), 0, nullptr, nullptr, nullptr, nullptr, 0) != 1)
    Fail(QStringLiteral("Ошибка в запросе"), Message(nullptr));
  // Rows arrive one at a time instead of the whole result held twice.
  PQsetSingleRowMode(connection_);
  std::vector<QorPgLoadColumn> columns;
  bool described = false;
  std::optional<Failure> error;
  progress_.Start();
  lockWait_.reset();
  for (Await(); PGresult* raw = PQgetResult(connection_); Await()) {
    const QorPgResult result(raw);
    const ExecStatusType status = PQresultStatus(raw);
    if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK) {
      if (!error && status != PGRES_COMMAND_OK) error = FailureOf(raw);
      continue;
    }
    if (!described) {
      described = true;
      columns = AddColumns(raw, rows);
    }
    const int count = static_cast<int>(columns.size());
    for (int row = 0; row < PQntuples(raw); ++row) {
      for (int i = 0; i < count; ++i) {
        QorPgLoadColumn& column = columns[static_cast<size_t>(i)];
        if (PQgetisnull(raw, row, i))
          column.AppendNull();
        else
          column.AppendText(QByteArrayView(PQgetvalue(raw, row, i), PQgetlength(raw, row, i)));
      }
      progress_.Add();
    }
  }
  if (error)
    Fail(described || error->lock ? QStringLiteral("Ошибка чтения") : QStringLiteral("Ошибка в запросе"), *error);
  progress_.Finish();
}

// Preparing a query locks the tables it reads: it may wait for them.
QorPgResult QorPgSession::Described(const QByteArray& query) {
  const auto failed = [this](const pg_result* result) {
    const Failure failure = FailureOf(result);
    Fail(failure.lock ? QStringLiteral("Ошибка чтения") : QStringLiteral("Ошибка в запросе"), failure);
  };
  QorPgResult prepared;
  Settle();
  sent_ = query;
  if (PQsendPrepare(connection_, "", query.constData(), 0, nullptr) == 1) prepared = Answer();
  if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) failed(prepared.get());
  QorPgResult described;
  if (PQsendDescribePrepared(connection_, "") == 1) described = Answer();
  if (PQresultStatus(described.get()) != PGRES_COMMAND_OK) failed(described.get());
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
  QorPgResult start;
  Settle();
  sent_ = text;
  if (PQsendQueryParams(connection_, text.constData(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 1) start = Answer();
  if (PQresultStatus(start.get()) != PGRES_COPY_IN) {
    const Failure failure = FailureOf(start.get());
    DrainResults();
    Fail(what, failure);
  }
}

void QorPgSession::PutCopyData(const QString& what, const QByteArray& data) {
  if (PQputCopyData(connection_, data.constData(), static_cast<int>(data.size())) == 1) return;
  const QString reason = Message(nullptr);
  EndCopy(what, true);
  Fail(what, reason);
}

// The rows' end may wait as well: for a row of another transaction that
// holds the same key.
qint64 QorPgSession::EndCopy(const QString& what, bool aborted) {
  std::optional<Failure> error;
  if (PQputCopyEnd(connection_, aborted ? "aborted" : nullptr) != 1) error = Failure{Message(nullptr), false, false, FactsOf(nullptr)};
  qint64 rows = 0;
  lockWait_.reset();
  for (Await(); PGresult* raw = PQgetResult(connection_); Await()) {
    const QorPgResult result(raw);
    if (PQresultStatus(raw) != PGRES_COMMAND_OK) {
      if (!error) error = FailureOf(raw);
    } else {
      rows = RowsAffected(raw);
    }
  }
  if (error && !aborted) Fail(what, *error);
  return rows;
}

qint64 QorPgSession::RowsAffected(const pg_result* result) {
  const char* tuples = PQcmdTuples(const_cast<PGresult*>(result));
  qint64 rows = 0;
  std::from_chars(tuples, tuples + std::strlen(tuples), rows);
  return rows;
}
