#include "data/qor/TqorDatabase.h"

#include "data/MessageBox.h"
#include "data/qor/QorQtSqlEngine.h"
#include "data/qor/QorSqliteEngine.h"
#include "data/qor/TqorError.h"

#include <QFileInfo>
#include <QUrl>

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
    return std::make_unique<QorQtSqlEngine>(settings);
  }
  const QFileInfo file(database);
  if (!file.exists()) throw TqorError(QStringLiteral("Файл базы данных не найден: %1").arg(database));
  if (!file.isFile()) throw TqorError(QStringLiteral("Это не файл базы данных: %1").arg(database));
  return std::make_unique<QorSqliteEngine>(file.absoluteFilePath());
}
