#include "data/qor/TqorDatabase.h"

#include "data/MessageBox.h"
#include "data/qor/QorQtSqlEngine.h"
#include "data/qor/QorSqliteEngine.h"
#include "data/qor/TqorError.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <filesystem>
#include <optional>
#include <system_error>

TqorDatabase* qorDB = nullptr;

TqorDatabase::TqorDatabase() = default;

TqorDatabase::~TqorDatabase() {
  if (qorDB == this) qorDB = nullptr;
}

void TqorDatabase::SetEngine(std::unique_ptr<TqorEngine> engine) { engine_ = std::move(engine); }

bool TqorDatabase::SetEngineFor(const QString& database) {
  try {
    engine_ = MakeEngine(database);
    return true;
  } catch (const TqorError& error) {
    ShowFailure(error.Message());
    return false;
  }
}

void TqorDatabase::ShowFailure(const QString& reason) {
  ShowMessageBox(QStringLiteral("Не удалось подключиться к базе данных\n") + reason, ApplicationTitle(), kMbIconStop);
}

void TqorDatabase::SetDatabaseChooser(std::function<QString()> chooser) { chooser_ = std::move(chooser); }

bool TqorDatabase::Connected() const { return engine_ != nullptr && engine_->IsConnected(); }

bool TqorDatabase::Connect() {
  if (Connected()) return true;
  const bool chosenNow = engine_ == nullptr;
  try {
    if (chosenNow) {
      const QString file = chooser_ ? chooser_() : QString();
      if (file.isEmpty()) throw TqorError(QStringLiteral("Файл базы данных не выбран"));
      engine_ = MakeEngine(file);
    }
    engine_->Connect();
    return true;
  } catch (const TqorError& error) {
    if (chosenNow) engine_.reset();  // ask again on the next attempt
    ShowFailure(error.Message());
    return false;
  }
}

void TqorDatabase::Disconnect() {
  if (engine_ != nullptr) engine_->Disconnect();
}

TqorEngine& TqorDatabase::ConnectedEngine() const {
  if (!Connected()) throw TqorError(QStringLiteral("Нет подключения к базе данных"));
  return *engine_;
}

namespace {

// A command that fails row after row would otherwise note as many reasons.
constexpr int kMaxFailureNotes = 10;

}  // namespace

void TqorDatabase::NoteFailure(const QString& reason) {
  if (failureNotes_.contains(reason)) return;
  if (failureNotes_.size() < kMaxFailureNotes)
    failureNotes_.append(reason);
  else
    ++failuresNotNoted_;
}

void TqorDatabase::ClearFailureNotes() {
  failureNotes_.clear();
  failuresNotNoted_ = 0;
}

namespace {

std::unique_ptr<TqorEngine> MakePostgresEngine(const QString& database) {
  const QUrl url(database, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty())
    throw TqorError(QStringLiteral("Адрес базы PostgreSQL должен иметь вид postgresql://user@host:port/dbname"));
  if (!url.password().isEmpty())
    throw TqorError(QStringLiteral("Пароль в адресе базы данных не принимается: задайте его в PGPASSWORD или в файле паролей"));
  if (url.hasQuery() || url.hasFragment())
    throw TqorError(QStringLiteral("Адрес базы PostgreSQL не должен содержать параметров"));
  const QorQtSqlEngine::Settings settings = QorQtSqlEngine::Settings::Postgres(url);
  if (settings.database.isEmpty() || settings.database.contains(QLatin1Char('/')))
    throw TqorError(QStringLiteral("В адресе базы PostgreSQL не указано имя базы данных"));
  return std::make_unique<QorQtSqlEngine>(settings);
}

// Refuses an SQLite file that the migration could not use, before SQLite
// would quietly open it read-only (and fail at the first save) or create an
// empty database in its place. An empty file is an empty database.
void CheckSqliteFile(const QString& path) {
  std::error_code error;
  const std::filesystem::file_status status =
      std::filesystem::status(std::filesystem::path(QFile::encodeName(path).toStdString()), error);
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

// The value of an ODBC connection string's attribute that starts at i, up
// to the ';' that ends it, without the braces that may enclose it; i is
// moved past the ';'.
QString ReadOdbcValue(const QString& connection, qsizetype& i) {
  QString value;
  if (i < connection.size() && connection[i] == QLatin1Char('{')) {
    for (++i; i < connection.size(); ++i) {
      if (connection[i] != QLatin1Char('}')) {
        value += connection[i];
      } else if (i + 1 < connection.size() && connection[i + 1] == QLatin1Char('}')) {
        value += connection[i++];  // "}}" stands for one brace
      } else {
        ++i;
        break;
      }
    }
  }
  const qsizetype end = connection.indexOf(QLatin1Char(';'), i);
  if (value.isEmpty()) value = connection.mid(i, (end < 0 ? connection.size() : end) - i).trimmed();
  i = end < 0 ? connection.size() : end + 1;
  return value;
}

// The value of an attribute ("key=value", the key in any letter case) of an
// ODBC connection string; none when the string does not name it.
std::optional<QString> OdbcAttribute(const QString& connection, QLatin1String key) {
  qsizetype i = 0;
  while (i < connection.size()) {
    const qsizetype equals = connection.indexOf(QLatin1Char('='), i);
    const qsizetype semicolon = connection.indexOf(QLatin1Char(';'), i);
    if (equals < 0) break;
    if (semicolon >= 0 && semicolon < equals) {  // a part without a value
      i = semicolon + 1;
      continue;
    }
    const QString name = connection.mid(i, equals - i).trimmed();
    i = equals + 1;
    const QString value = ReadOdbcValue(connection, i);
    if (name.compare(key, Qt::CaseInsensitive) == 0) return value;
  }
  return std::nullopt;
}

// The SQLite ODBC driver opens its file like SQLite itself and creates a
// missing one unless told not to: its file is checked the same way, and it
// is told.
QString ForSqliteOdbcDriver(const QString& connection) {
  if (!OdbcAttribute(connection, QLatin1String("DRIVER")).value_or(QString()).contains(QLatin1String("sqlite"),
                                                                                     Qt::CaseInsensitive))
    return connection;
  if (const auto file = OdbcAttribute(connection, QLatin1String("Database"))) CheckSqliteFile(*file);
  if (OdbcAttribute(connection, QLatin1String("NoCreat"))) return connection;
  return connection + (connection.trimmed().endsWith(QLatin1Char(';')) ? QStringLiteral("NoCreat=1")
                                                                       : QStringLiteral(";NoCreat=1"));
}

}  // namespace

std::unique_ptr<TqorEngine> MakeEngine(const QString& database) {
  if (database.startsWith(QLatin1String("postgresql://")) || database.startsWith(QLatin1String("postgres://")))
    return MakePostgresEngine(database);
  if (database.startsWith(QLatin1String("odbc:"))) {
    QorQtSqlEngine::Settings settings;
    settings.driver = QStringLiteral("QODBC");
    settings.database = database.mid(5);
    if (settings.database.trimmed().isEmpty())
      throw TqorError(QStringLiteral("После odbc: нужно имя источника данных или строка подключения"));
    settings.database = ForSqliteOdbcDriver(settings.database);
    return std::make_unique<QorQtSqlEngine>(settings);
  }
  CheckSqliteFile(database);
  return std::make_unique<QorSqliteEngine>(QFileInfo(database).absoluteFilePath());
}
