/*
 * Holds the program's database connection and decides which engine stands behind it. A database
 * name goes through MakeEngine, which checks it and builds the engine without connecting; Connect
 * then opens it, first making an engine from the kept name or the chooser's file if there is none.
 * Failures inside SetEngineFor and Connect are caught there and told in a box, while Select and
 * ConnectedEngine let TqorError through to the caller. Reasons noted by callers gather in a short
 * list until it is cleared.
 */
#include "data/qor/TqorDatabase.h"
#include "data/qor/QorSharedRead.h"

#include "data/MessageBox.h"
#include "data/FailureReason.h"
#include "data/RussianReason.h"
#include "data/odbc/OdbcConnectionString.h"
#include "data/postgres/QorPgEngine.h"
#include "data/odbc/QorOdbcEngine.h"
#include "data/sqlite/QorSqliteEngine.h"
#include "data/qor/TqorError.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUrl>

#include <filesystem>
#include <optional>
#include <system_error>

TqorDatabase* qorDB = nullptr;

TqorDatabase::TqorDatabase() = default;

TqorDatabase::~TqorDatabase() {
  // The global is cleared only if it points to this object, so destroying another instance leaves
  // the shared connection in place.
  if (qorDB == this) qorDB = nullptr;
}

void TqorDatabase::SetEngine(std::unique_ptr<TqorEngine> engine) { engine_ = std::move(engine); }

bool TqorDatabase::SetEngineFor(const QString& database, const MessageTeller& tell) {
  // Drops a name left from an earlier failed call, which MakeMissingEngine would otherwise prefer
  // to the chooser.
  named_.clear();
  try {
    engine_ = MakeEngine(database);
    return true;
  } catch (const TqorError& error) {
    // MakeEngine throws before the assignment, so the previous engine is still held here. Without
    // the reset, Connect would open the earlier database instead of retrying the new name.
    engine_.reset();
    named_ = database;
    TellFailure(error, tell);
    return false;
  }
}

void TqorDatabase::TellFailure(const TqorError& error, const MessageTeller& tell) {
  tell(QStringLiteral("Не удалось подключиться к базе данных\n") + RussianReason(error), ApplicationTitle(),
       kMbIconStop);
}

void TqorDatabase::SetDatabaseChooser(std::function<QString()> chooser) { chooser_ = std::move(chooser); }

bool TqorDatabase::Connected() const { return engine_ != nullptr && engine_->IsConnected(); }

void TqorDatabase::SetPasswordAsker(PasswordAsker asker) { passwordAsker_ = std::move(asker); }

bool TqorDatabase::Connect(const MessageTeller& tell) {
  if (Connected()) return true;
  // Remembers whether this call has to make the engine. An engine set beforehand survives a failed
  // connect and is tried again; one made here is dropped.
  const bool chosenNow = engine_ == nullptr;
  try {
    if (chosenNow && !MakeMissingEngine()) return false;
    try {
      engine_->Connect();
    } catch (const TqorError& error) {
      // A rethrow from this inner handler lands in the outer catch below, which tells the failure.
      // The same holds for what ConnectWithAskedPassword throws, so a wrong password is told once
      // and not asked for again in this call.
      if (!error.Facts().passwordMissing || !passwordAsker_) throw;
      if (!ConnectWithAskedPassword(error)) return false;
    }
    return true;
  } catch (const TqorError& error) {
    if (chosenNow) engine_.reset();  // ask again on the next attempt
    TellFailure(error, tell);
    return false;
  }
}

bool TqorDatabase::MakeMissingEngine() {
  // The kept name comes before the chooser. It is not cleared on success, so if the connect then
  // fails and the engine is dropped, the next attempt uses the name again.
  if (!named_.isEmpty()) {
    engine_ = MakeEngine(named_);
    return true;
  }
  // A missing chooser counts as a cancelled one: both give an empty file name and a quiet false.
  const QString file = chooser_ ? chooser_() : QString();
  if (file.isEmpty()) return false;
  engine_ = MakeEngine(file);
  return true;
}

bool TqorDatabase::ConnectWithAskedPassword(const TqorError& failure) {
  std::optional<QString> password = passwordAsker_(*engine_);
  if (!password) return false;
  if (password->isEmpty()) throw failure;  // nothing typed: the server's own refusal
  // The guard overwrites the typed characters on leaving the function, also when
  // ConnectWithPassword throws. It is declared after the password and so runs before that is
  // destroyed.
  const auto forget = qScopeGuard([&password] { password->fill(QChar(0)); });
  engine_->ConnectWithPassword(*password);
  return true;
}

void TqorDatabase::Disconnect() {
  if (engine_ != nullptr) engine_->Disconnect();
}

TqorEngine& TqorDatabase::ConnectedEngine() const {
  if (!Connected()) throw TqorError(QStringLiteral("Нет подключения к базе данных"));
  return *engine_;
}

void TqorDatabase::Select(const QString& sql, QorRowSet& rows) const {
  // The shared read is asked before the connection is checked, so a query it serves needs no
  // connected engine.
  if (sharedRead_ != nullptr && sharedRead_->Serve(sql, rows)) return;
  ConnectedEngine().Select(sql, rows);
}

namespace {

// A command that fails row after row would otherwise note as many reasons.
constexpr int kMaxFailureNotes = 10;

}  // namespace

void TqorDatabase::NoteFailure(const QString& reason) { Note(reason, RussianReason(reason)); }

void TqorDatabase::NoteFailure(const std::exception& error, const QString& doing) {
  Note(FailureReason(error, doing), RussianFailureReason(error, doing));
}

void TqorDatabase::Note(const QString& reason, const QString& told) {
  // A reason already kept is neither added nor counted. One beyond the limit is not remembered, so
  // its repeats count: after ten different reasons, an eleventh that comes three times raises the
  // counter by 3.
  if (failureNotes_.contains(reason)) return;
  if (failureNotes_.size() < kMaxFailureNotes) {
    // Both lists grow and are cleared together, so the same index gives a reason and its wording
    // for the user.
    failureNotes_.append(reason);
    failuresTold_.append(told);
  } else {
    ++failuresNotNoted_;
  }
}

void TqorDatabase::ClearFailureNotes() {
  failureNotes_.clear();
  failuresTold_.clear();
  failuresNotNoted_ = 0;
}

namespace {

std::unique_ptr<TqorEngine> MakePostgresEngine(const QString& database) {
  // Strict mode rejects a malformed address instead of letting QUrl correct it into a different
  // one.
  const QUrl url(database, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty())
    throw TqorError(QStringLiteral("Адрес базы PostgreSQL должен иметь вид postgresql://user@host:port/dbname"));
  if (!url.password().isEmpty())
    throw TqorError(QStringLiteral("Пароль в адресе базы данных не принимается: задайте его в PGPASSWORD или в файле паролей"));
  if (url.hasQuery() || url.hasFragment())
    throw TqorError(QStringLiteral("Адрес базы PostgreSQL не должен содержать параметров"));
  const QorPgEngine::Settings settings = QorPgEngine::Settings::FromUrl(url);
  if (settings.database.isEmpty() || settings.database.contains(QLatin1Char('/')))
    throw TqorError(QStringLiteral("В адресе базы PostgreSQL не указано имя базы данных"));
  return std::make_unique<QorPgEngine>(settings);
}

// Refuses an SQLite file that the migration could not use, before SQLite
// would quietly open it read-only (and fail at the first save) or create an
// empty database in its place. An empty file is an empty database.
void CheckSqliteFile(const QString& path) {
  std::error_code error;
  const std::filesystem::file_status status =
      std::filesystem::status(std::filesystem::path(QFile::encodeName(path).toStdString()), error);
  // Tested before the error code, which may also be set for a missing file; in the other order
  // that file would be reported as one without access.
  if (status.type() == std::filesystem::file_type::not_found)
    throw TqorError(QStringLiteral("Файл базы данных не найден: %1").arg(path));
  if (error) throw TqorError(QStringLiteral("Нет доступа к файлу базы данных: %1").arg(path));
  const QFileInfo file(path);
  if (!file.isFile()) throw TqorError(QStringLiteral("Это не файл базы данных: %1").arg(path));
  if (!file.isReadable()) throw TqorError(QStringLiteral("Нет права на чтение файла базы данных: %1").arg(path));
  if (!file.isWritable())
    throw TqorError(QStringLiteral("Файл базы данных доступен только для чтения: %1").arg(path));
  if (!QFileInfo(file.absolutePath()).isWritable())
    throw TqorError(QStringLiteral("Нет права на запись в папку базы данных (в ней SQLite ведет журнал): %1")
                        .arg(file.absolutePath()));
}

// The SQLite ODBC driver opens its file like SQLite itself and creates a
// missing one unless told not to: its file is checked the same way, and it
// is told.
QString ForSqliteOdbcDriver(const QString& connection) {
  // A connection string without DRIVER, such as a plain DSN, gives an empty driver here and is
  // returned unchanged, with no file check.
  const QString driver = OdbcConnectionString::Value(connection, QLatin1String("DRIVER")).value_or(QString());
  if (!driver.contains(QLatin1String("sqlite"), Qt::CaseInsensitive)) return connection;
  if (const auto file = OdbcConnectionString::SqliteFile(connection)) CheckSqliteFile(*file);
  // A NoCreat already in the string is left as it is, whatever its value.
  if (OdbcConnectionString::Value(connection, QLatin1String("NoCreat"))) return connection;
  // The separator is added only where needed: "Database=a.db" gets ";NoCreat=1", while
  // "Database=a.db;" gets "NoCreat=1". Trimming serves the test alone, so trailing spaces stay in
  // the result.
  return connection + (connection.trimmed().endsWith(QLatin1Char(';')) ? QStringLiteral("NoCreat=1")
                                                                       : QStringLiteral(";NoCreat=1"));
}

}  // namespace

std::unique_ptr<TqorEngine> MakeEngine(const QString& database) {
  // The prefixes are matched with letter case. A name that fits none of them is taken as an SQLite
  // path, so "ODBC:Shop" is looked up as a file.
  if (database.startsWith(QLatin1String("postgresql://")) || database.startsWith(QLatin1String("postgres://")))
    return MakePostgresEngine(database);
  if (database.startsWith(QLatin1String("odbc:"))) {
    QorOdbcEngine::Settings settings;
    // Skips the five characters of "odbc:", so "odbc:Shop" leaves "Shop".
    settings.database = database.mid(5);
    if (settings.database.trimmed().isEmpty())
      throw TqorError(QStringLiteral("После odbc: нужно имя источника данных или строка подключения"));
    settings.database = ForSqliteOdbcDriver(settings.database);
    return std::make_unique<QorOdbcEngine>(settings);
  }
  CheckSqliteFile(database);
  // The absolute path keeps the engine on the checked file even if the working directory changes
  // before Connect.
  return std::make_unique<QorSqliteEngine>(QFileInfo(database).absoluteFilePath());
}
