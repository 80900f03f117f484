#include "data/postgres/QorPgEngine.h"

#include "data/store/VectorState.h"
#include "data/odbc/OdbcConnectionString.h"
#include "data/qor/QorLockLimit.h"
#include "data/postgres/QorPgSession.h"
#include "data/postgres/QorPgWriter.h"
#include "data/qor/QorSql.h"
#include "data/qor/TqorError.h"

#include <QByteArray>
#include <QHash>
#include <QScopeGuard>

#include <libpq-fe.h>

#include <algorithm>
#include <utility>

void QorPgEngine::ConnectionDeleter::operator()(pg_conn* connection) const { PQfinish(connection); }

namespace {

// libpq's connection parameters: the address's parts, then the options
// as libpq parses a connection string (parts separated by ';' or blanks,
// values quoted with single quotes where they hold blanks).
struct Parameters {
  std::vector<QByteArray> keywords;
  std::vector<QByteArray> values;

  Parameters() = default;
  Parameters(const Parameters&) = delete;
  Parameters& operator=(const Parameters&) = delete;
  // A password among them leaves nothing of itself in freed memory.
  ~Parameters() {
    for (QByteArray& value : values) value.fill('\0');
  }

  void Add(const char* keyword, const QString& value) {
    if (value.isEmpty()) return;
    keywords.emplace_back(keyword);
    values.push_back(value.toUtf8());
  }

  // As libpq takes them: an array ended by a null pointer, pointing into
  // the texts given.
  static std::vector<const char*> Terminated(const std::vector<QByteArray>& texts) {
    std::vector<const char*> pointers;
    for (const QByteArray& text : texts) pointers.push_back(text.constData());
    pointers.push_back(nullptr);
    return pointers;
  }
};

// What kind of failure a connection that did not open met. libpq gives it
// no SQLSTATE, so its own state tells: a server that asked for a password,
// or was sent one, was reached and refused the login; otherwise a ping with
// the same parameters (a second attempt, made only then) tells whether the
// server answers at all, and an answering server refused the user or the
// database.
TqorErrorKind ConnectFailureKind(const pg_conn* connection, const Parameters& parameters) {
  if (PQconnectionNeedsPassword(connection) || PQconnectionUsedPassword(connection))
    return TqorErrorKind::Authentication;
  const std::vector<const char*> keywords = Parameters::Terminated(parameters.keywords);
  const std::vector<const char*> values = Parameters::Terminated(parameters.values);
  switch (PQpingParams(keywords.data(), values.data(), 0)) {
    case PQPING_OK: return TqorErrorKind::Authentication;
    case PQPING_REJECT:  // starting up, shutting down or recovering
    case PQPING_NO_RESPONSE: return TqorErrorKind::Unreachable;
    case PQPING_NO_ATTEMPT: break;  // the parameters themselves are wrong
  }
  return TqorErrorKind::Other;
}

}  // namespace

QorPgEngine::Settings QorPgEngine::Settings::FromUrl(const QUrl& url, const QString& schema) {
  Settings settings;
  settings.host = url.host();
  settings.port = url.port(-1);
  settings.user = url.userName();
  settings.database = url.path().mid(1);
  settings.schema = schema;
  return settings;
}

QorPgEngine::QorPgEngine(Settings settings) : settings_(std::move(settings)) {}

QorPgEngine::~QorPgEngine() { Disconnect(); }

QString QorPgEngine::Description() const {
  const QString host = settings_.host.isEmpty() ? QStringLiteral("localhost") : settings_.host;
  const QString port = settings_.port < 0 ? QString() : QStringLiteral(":%1").arg(settings_.port);
  return QStringLiteral("PostgreSQL %1%2/%3").arg(host, port, settings_.database);
}

QString QorPgEngine::DatabaseTitle() const {
  const QString host = settings_.host.isEmpty() ? QStringLiteral("localhost") : settings_.host;
  const QString port = settings_.port < 0 ? QString() : QStringLiteral(":%1").arg(settings_.port);
  return QStringLiteral("%1 на %2%3").arg(settings_.database, host, port);
}

// The password goes to libpq with the other parameters of this connect and
// is wiped when it ends, whether it opened or not.
void QorPgEngine::ConnectWithPassword(const QString& password) {
  typedPassword_ = password;
  const auto forget = qScopeGuard([this] {
    typedPassword_.fill(QChar(0));
    typedPassword_.clear();
  });
  Connect();
  passwordTyped_ = !password.isEmpty();
}

// The password typed for this connection is not kept: a second one is
// opened only where libpq finds the password itself, or needs none.
std::unique_ptr<TqorEngine> QorPgEngine::Reader() const {
  if (!IsConnected() || passwordTyped_) return nullptr;
  auto reader = std::make_unique<QorPgEngine>(settings_);
  try {
    reader->Connect();
  } catch (const TqorError&) {
    return nullptr;
  }
  return reader;
}

// Every password this engine could come across, blotted out of a message.
QString QorPgEngine::Safe(const QString& text) const {
  QStringList secrets = OdbcConnectionString::Passwords(settings_.connectOptions);
  secrets << qEnvironmentVariable("PGPASSWORD") << typedPassword_;
  QString safe = text;
  for (const QString& secret : secrets)
    if (!secret.isEmpty()) safe.replace(secret, QStringLiteral("***"));
  return safe;
}

// libpq's words are told as they are; whether a password was wanted, by
// its own state.
void QorPgEngine::FailToConnect(pg_conn* connection, TqorErrorKind kind) const {
  TqorErrorFacts facts;
  const QString words = connection != nullptr ? QString::fromUtf8(PQerrorMessage(connection)).trimmed()
                                              : QStringLiteral("out of memory");
  facts.kind = kind;
  facts.passwordMissing = connection != nullptr && PQconnectionNeedsPassword(connection);
  facts.engineText = Safe(words);
  throw TqorError(Safe(Description() + QStringLiteral(": ") + words), std::move(facts));
}

void QorPgEngine::Connect() {
  if (IsConnected()) return;
  passwordTyped_ = false;
  // A lost connection is closed before a new one is opened.
  session_.reset();
  connection_.reset();
  Parameters parameters;
  parameters.Add("host", settings_.host);
  if (settings_.port >= 0) parameters.Add("port", QString::number(settings_.port));
  parameters.Add("user", settings_.user);
  parameters.Add("dbname", settings_.database);
  parameters.Add("password", typedPassword_);
  parameters.Add("fallback_application_name", QStringLiteral("kormil"));
  if (!settings_.connectOptions.trimmed().isEmpty()) {
    QString options = settings_.connectOptions;
    options.replace(QLatin1Char(';'), QLatin1Char(' '));
    char* error = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(options.toUtf8().constData(), &error);
    if (parsed == nullptr) {
      const QString words = error != nullptr ? QString::fromUtf8(error).trimmed() : QStringLiteral("out of memory");
      PQfreemem(error);
      TqorErrorFacts facts;
      facts.engineText = Safe(words);
      throw TqorError(Safe(Description() + QStringLiteral(": ") + words), std::move(facts));
    }
    for (const PQconninfoOption* option = parsed; option->keyword != nullptr; ++option)
      if (option->val != nullptr) parameters.Add(option->keyword, QString::fromUtf8(option->val));
    PQconninfoFree(parsed);
  }
  const std::vector<const char*> keywords = Parameters::Terminated(parameters.keywords);
  const std::vector<const char*> values = Parameters::Terminated(parameters.values);
  std::unique_ptr<pg_conn, ConnectionDeleter> connection(PQconnectdbParams(keywords.data(), values.data(), 0));
  if (connection == nullptr) FailToConnect(nullptr, TqorErrorKind::OutOfMemory);
  if (PQstatus(connection.get()) != CONNECTION_OK)
    FailToConnect(connection.get(), ConnectFailureKind(connection.get(), parameters));
  connection_ = std::move(connection);
  session_ = std::make_unique<QorPgSession>(connection_.get(), [this](const QString& text) { return Safe(text); },
                                            progress_);
  // The text forms the program reads and writes: ISO dates, UTF-8 texts,
  // floats that read back exactly.
  try {
    for (const char* setting : {"SET datestyle TO 'ISO, YMD'", "SET client_encoding TO 'UTF8'",
                                "SET extra_float_digits TO 3"})
      session_->Exec(Description(), QString::fromLatin1(setting));
    if (!settings_.schema.isEmpty())
      session_->Exec(Description(), QStringLiteral("SELECT pg_catalog.set_config('search_path', $1, false)"),
                     {QorSql::QuoteIdentifier(settings_.schema).toUtf8()});
    // A lock another session holds is waited for as long as SQLite waits
    // for another program's, and no longer.
    session_->SetLockTimeout(QorLockLimit::Milliseconds());
    session_->ReadServerTimeouts();
  } catch (...) {
    Disconnect();
    throw;
  }
}

// Closing rolls an open transaction back on the server.
void QorPgEngine::Disconnect() {
  inCommand_ = false;
  session_.reset();
  connection_.reset();
}

// A connection whose server end went away is no longer one.
bool QorPgEngine::IsConnected() const { return connection_ != nullptr && PQstatus(connection_.get()) == CONNECTION_OK; }

QorPgSession& QorPgEngine::Session() {
  if (!IsConnected()) throw TqorError(QStringLiteral("Нет подключения к базе данных"));
  return *session_;
}

QString QorPgEngine::QuoteIdentifier(const QString& name) const { return QorSql::QuoteIdentifier(name); }

// ---- Select and store ---------------------------------------------------------

void QorPgEngine::Select(const QString& sql, QorRowSet& rows) {
  ClearUpperVectorState();
  Session().Select(sql, rows);
}

QStringList QorPgEngine::QueryColumns(const QString& sql) { return Session().Describe(sql); }

void QorPgEngine::Store(const QorChangeSet& changes) {
  ClearUpperVectorState();
  QorPgSession& session = Session();  // throws when not connected
  if (changes.Empty()) return;
  QorPgWriter(session, settings_.copyInserts, progress_, inCommand_).Store(changes);
}

// ---- Transactions -----------------------------------------------------------------

void QorPgEngine::BeginCommand() {
  if (inCommand_) throw TqorError(QStringLiteral("Транзакция команды уже открыта"));
  Session().Exec(QStringLiteral("Начало транзакции"), QStringLiteral("BEGIN"));
  inCommand_ = true;
}

bool QorPgEngine::CommandLost() const {
  if (!inCommand_) return false;
  if (!IsConnected()) return true;
  return !session_->TransactionGoesOn();
}

void QorPgEngine::EndCommand(bool commit) {
  if (!inCommand_) return;
  inCommand_ = false;
  const QString what = QStringLiteral("Подтверждение транзакции");
  if (session_ == nullptr) {
    if (commit) throw TqorError(what + QStringLiteral(": соединение закрыто, ничего не сохранено"));
    return;
  }
  if (!commit) {
    try {
      session_->Exec(what, QStringLiteral("ROLLBACK"));
    } catch (const TqorError&) {
    }
    return;
  }
  // COMMIT would end an aborted transaction as ROLLBACK does, and succeed.
  if (!session_->TransactionGoesOn()) {
    const bool lost = session_->ConnectionLost();
    if (!lost) {
      try {
        session_->Exec(what, QStringLiteral("ROLLBACK"));
      } catch (const TqorError&) {
      }
    }
    TqorErrorFacts facts;
    if (lost) facts.kind = TqorErrorKind::ConnectionLost;
    throw TqorError(what + QStringLiteral(": ") +
                        (lost ? QorPgSession::ConnectionLostReason(false) + QStringLiteral(" до подтверждения")
                              : QStringLiteral("транзакция была прервана ошибкой базы данных")) +
                        QStringLiteral(", ничего не сохранено"),
                    std::move(facts));
  }
  try {
    session_->Exec(what, QStringLiteral("COMMIT"));
  } catch (const TqorError& error) {
    if (!session_->ConnectionLost() || session_->EndedBeforeStatement()) throw;
    TqorErrorFacts lost = error.Facts();
    lost.kind = TqorErrorKind::ConnectionLost;
    throw TqorError(what + QStringLiteral(": ") + QorPgSession::ConnectionLostReason(false) +
                        QStringLiteral(", и неизвестно, сохранены ли изменения: проверьте новые таблицы, когда сервер "
                                       "будет доступен"),
                    std::move(lost));
  }
}

// ---- Keys and columns ------------------------------------------------------------

namespace {

bool AllAmong(const QStringList& names, const QStringList& columns) {
  return !names.isEmpty() && std::all_of(names.begin(), names.end(), [&](const QString& name) {
    return columns.contains(name, Qt::CaseInsensitive);
  });
}

// The table's name as the catalogue's queries take it ($1 of to_regclass),
// the name folded as the server folds an unquoted one; none for a table
// that is not there.
std::optional<QByteArray> CatalogueName(QorPgSession& session, const QString& what, const QString& table) {
  QByteArray name = QorSql::QuoteIdentifier(QorPgSession::FoldUnquoted(table)).toUtf8();
  if (PQgetisnull(session.Exec(what, QStringLiteral("SELECT pg_catalog.to_regclass($1)"), {name}).get(), 0, 0))
    return std::nullopt;
  return name;
}

}  // namespace

std::optional<bool> QorPgEngine::KeyIsUnique(const QString& table, const QStringList& columns) {
  QorPgSession& session = Session();
  const QString what = QStringLiteral("Проверка ключа таблицы %1").arg(table);
  const std::optional<QByteArray> found = CatalogueName(session, what, table);
  if (!found) return std::nullopt;
  const QByteArray& name = *found;
  // The key columns of each unique index that is neither partial nor on
  // expressions (INCLUDE columns are not part of the key).
  const QorPgResult indexes = session.Exec(
      what,
      QStringLiteral("SELECT i.indexrelid, a.attname FROM pg_catalog.pg_index i "
                     "JOIN pg_catalog.pg_attribute a ON a.attrelid = i.indrelid "
                     "AND a.attnum = ANY ((CAST(i.indkey AS int2[]))[0:i.indnkeyatts - 1]) "
                     "WHERE i.indrelid = pg_catalog.to_regclass($1) AND i.indisunique "
                     "AND i.indpred IS NULL AND i.indexprs IS NULL"),
      {name});
  QHash<QString, QStringList> parts;
  for (int row = 0; row < PQntuples(indexes.get()); ++row)
    parts[QString::fromUtf8(PQgetvalue(indexes.get(), row, 0))] << QString::fromUtf8(PQgetvalue(indexes.get(), row, 1));
  return std::any_of(parts.begin(), parts.end(), [&](const QStringList& names) { return AllAmong(names, columns); });
}

std::optional<QStringList> QorPgEngine::TableColumns(const QString& table) {
  QorPgSession& session = Session();
  const QString what = QStringLiteral("Проверка столбцов таблицы %1").arg(table);
  const std::optional<QByteArray> found = CatalogueName(session, what, table);
  if (!found) return std::nullopt;
  const QByteArray& name = *found;
  const QorPgResult columns = session.Exec(
      what,
      QStringLiteral("SELECT attname FROM pg_catalog.pg_attribute WHERE attrelid = pg_catalog.to_regclass($1) "
                     "AND attnum > 0 AND NOT attisdropped ORDER BY attnum"),
      {name});
  QStringList names;
  for (int row = 0; row < PQntuples(columns.get()); ++row) names << QString::fromUtf8(PQgetvalue(columns.get(), row, 0));
  return names;
}

// The type of each column of the table, a domain's taken down to the type
// it is made of: a date, a time of day, or a timestamp whose precision
// (the type modifier) is fewer than three digits of a second.
std::vector<TqorEngine::ColumnType> QorPgEngine::CoarseDateTimeColumns(const QString& table,
                                                                       const QStringList& columns) {
  QorPgSession& session = Session();
  const QString what = QStringLiteral("Проверка столбцов таблицы %1").arg(table);
  const QByteArray name = QorSql::QuoteIdentifier(QorPgSession::FoldUnquoted(table)).toUtf8();
  const QorPgResult coarse = session.Exec(
      what,
      QStringLiteral(
          "WITH RECURSIVE c (name, shown, type, modifier) AS ("
          "SELECT a.attname, pg_catalog.format_type(a.atttypid, a.atttypmod), a.atttypid, a.atttypmod "
          "FROM pg_catalog.pg_attribute a WHERE a.attrelid = pg_catalog.to_regclass($1) AND a.attnum > 0 "
          "AND NOT a.attisdropped "
          "UNION ALL SELECT c.name, c.shown, t.typbasetype, t.typtypmod FROM c "
          "JOIN pg_catalog.pg_type t ON t.oid = c.type WHERE t.typtype = 'd') "
          "SELECT c.name, c.shown FROM c WHERE "
          "c.type IN (CAST('pg_catalog.date' AS pg_catalog.regtype), CAST('pg_catalog.time' AS pg_catalog.regtype), "
          "CAST('pg_catalog.timetz' AS pg_catalog.regtype)) "
          "OR (c.type IN (CAST('pg_catalog.timestamp' AS pg_catalog.regtype), "
          "CAST('pg_catalog.timestamptz' AS pg_catalog.regtype)) AND c.modifier BETWEEN 0 AND 2) "
          "ORDER BY c.name"),
      {name});
  std::vector<ColumnType> found;
  for (int row = 0; row < PQntuples(coarse.get()); ++row) {
    const QString column = QString::fromUtf8(PQgetvalue(coarse.get(), row, 0));
    if (columns.contains(column, Qt::CaseInsensitive))
      found.push_back({column, QString::fromUtf8(PQgetvalue(coarse.get(), row, 1))});
  }
  return found;
}
