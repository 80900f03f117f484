#include "data/RussianReason.h"

#include <QRegularExpression>
#include <initializer_list>
#include <optional>

#include "data/qor/QorKeyNote.h"
#include "data/qor/TqorError.h"

namespace {

QRegularExpressionMatch Find(const char* pattern, const QString& text) {
  return QRegularExpression(QString::fromUtf8(pattern)).match(text);
}

// A name as the reason spells it elsewhere. PostgreSQL names tables and
// columns folded to lower case; the statement it quotes ("LINE 1: …") spells
// them as the program's query does.
QString AsWritten(const QString& name, const QString& text) {
  const QRegularExpression word(
      QStringLiteral("(?<!\\w)") + QRegularExpression::escape(name) + QStringLiteral("(?!\\w)"),
      QRegularExpression::CaseInsensitiveOption);
  for (auto matches = word.globalMatch(text); matches.hasNext();) {
    const QString found = matches.next().captured();
    if (found != name) return found;
  }
  return name;
}

// The table a save went to, as the program names it ("Сохранение в BF_O: …").
QString SavedTable(const QString& reason) { return Find("^Сохранение в (\\S+?): ", reason).captured(1); }

QString TableClause(const QString& table) {
  return table.isEmpty() ? QStringLiteral("в таблице") : QStringLiteral("в таблице ") + table;
}

QString KeyClashTold(const QString& table, const QString& key, bool twiceInSave) {
  if (twiceInSave)
    return QStringLiteral(
               "ключ «%1» дважды среди записей, сохраняемых %2: в таблицах прежней версии есть "
               "повторяющиеся записи; исправьте их")
        .arg(key, table.isEmpty() ? QStringLiteral("в таблицу") : QStringLiteral("в таблицу ") + table);
  const QString which = key.isEmpty() ? QStringLiteral("с таким ключом") : QStringLiteral("с ключом «%1»").arg(key);
  return QStringLiteral(
             "%1 уже есть запись %2: похоже, перенос уже выполнялся; очистите новые таблицы или "
             "восстановите резервную копию")
      .arg(TableClause(table), which);
}

// SQLite (also through its ODBC driver): "UNIQUE constraint failed: BF_O.ID";
// PostgreSQL: "duplicate key value violates unique constraint "bf_o_pkey"",
// with the key in "DETAIL:  Key (id)=(U1) already exists." where the user
// may see it.
std::optional<QString> KeyClash(const QString& reason, const std::optional<QorKeyNote>& note) {
  const QRegularExpressionMatch sqlite = Find("UNIQUE constraint failed: (\\S+?)\\.\\S", reason);
  const bool postgres = Find("duplicate key value violates unique constraint", reason).hasMatch();
  if (!sqlite.hasMatch() && !postgres) return std::nullopt;
  QString table = SavedTable(reason);
  if (table.isEmpty()) table = sqlite.captured(1);
  if (table.isEmpty()) {
    const QString copied = Find("COPY (\\w+),", reason).captured(1);
    if (!copied.isEmpty()) table = AsWritten(copied, reason);
  }
  const QString key = note ? note->key : Find("Key \\((.+?)\\)=\\((.*)\\) already exists", reason).captured(2);
  return KeyClashTold(table, key, note && note->kind == QorKeyNote::Kind::TwiceInSave);
}

const QString kCheckDatabase = QStringLiteral("проверьте, та ли это база данных и той ли версии модуля ее таблицы");

std::optional<QString> MissingColumn(const QString& reason) {
  // The table component's own words, for a table loaded without the column.
  QRegularExpressionMatch match = Find("^Поле \"(.+)\" не найдено в таблице (\\S+)$", reason);
  if (match.hasMatch())
    return QStringLiteral("в таблице %1 нет столбца %2: %3").arg(match.captured(2), match.captured(1), kCheckDatabase);
  match = Find("table (\\S+) has no column named (\\S+)", reason);  // SQLite
  if (match.hasMatch())
    return QStringLiteral("в таблице %1 нет столбца %2: %3").arg(match.captured(1), match.captured(2), kCheckDatabase);
  match = Find("column \"([^\"]+)\" of relation \"([^\"]+)\" does not exist", reason);  // PostgreSQL
  if (match.hasMatch())
    return QStringLiteral("в таблице %1 нет столбца %2: %3")
        .arg(AsWritten(match.captured(2), reason), AsWritten(match.captured(1), reason), kCheckDatabase);
  // A query's column, which names no table, perhaps an alias of one.
  match = Find("no such column: (\\S+)", reason);                                         // SQLite
  if (!match.hasMatch()) match = Find("column \"?([^\" ]+?)\"? does not exist", reason);  // PostgreSQL
  if (match.hasMatch())
    return QStringLiteral("в таблицах базы данных нет столбца %1: %2")
        .arg(AsWritten(match.captured(1), reason), kCheckDatabase);
  return std::nullopt;
}

QString MissingColumnTold(const QString& table, const QString& column) {
  if (table.isEmpty())
    return QStringLiteral("в таблицах базы данных нет столбца %1: %2").arg(column, kCheckDatabase);
  return QStringLiteral("в таблице %1 нет столбца %2: %3").arg(table, column, kCheckDatabase);
}

QString MissingTableTold(const QString& table) {
  return QStringLiteral(
             "в базе данных нет таблицы %1: проверьте, та ли это база данных и созданы ли в ней таблицы "
             "обеих версий модуля")
      .arg(table);
}

std::optional<QString> MissingTable(const QString& reason) {
  QString table = Find("no such table: (\\S+)", reason).captured(1);  // SQLite
  if (table.isEmpty()) {
    table = Find("relation \"([^\"]+)\" does not exist", reason).captured(1);  // PostgreSQL
    if (!table.isEmpty()) table = AsWritten(table, reason);
  }
  if (table.isEmpty()) return std::nullopt;
  return MissingTableTold(table);
}

const QString kPasswordPlaces = QStringLiteral(
    "в переменной окружения PGPASSWORD или в файле паролей ~/.pgpass (строка "
    "сервер:порт:база:пользователь:пароль)");

QString NoPasswordTold() {
  return QStringLiteral(
             "сервер базы данных требует пароль, а он не задан: задайте его %1; в адресе базы данных "
             "пароль не принимается")
      .arg(kPasswordPlaces);
}

// libpq's words, and the server's that it passes on, of a failed connection:
// each of these names what failed, the user, the server or the database.
std::optional<QString> PasswordRefused(const QString& reason) {
  const QRegularExpressionMatch match = Find("password authentication failed for user \"([^\"]*)\"", reason);
  if (!match.hasMatch()) return std::nullopt;
  return QStringLiteral("сервер базы данных не принял пароль пользователя %1: проверьте пароль %2")
      .arg(match.captured(1), kPasswordPlaces);
}

std::optional<QString> ServerRefuses(const QString& reason) {
  const QRegularExpressionMatch match =
      Find("connection to server at \"([^\"]*)\"(?: \\([^)]*\\))?, port (\\d+) failed: Connection refused", reason);
  if (!match.hasMatch()) return std::nullopt;
  return QStringLiteral(
             "сервер базы данных %1, порт %2, не принимает подключений: проверьте, запущен ли он, и "
             "верны ли имя сервера и порт в адресе базы данных")
      .arg(match.captured(1), match.captured(2));
}

std::optional<QString> ServerNotFound(const QString& reason) {
  const QRegularExpressionMatch match = Find("could not translate host name \"([^\"]*)\" to address", reason);
  if (!match.hasMatch()) return std::nullopt;
  return QStringLiteral("сервер базы данных %1 не найден: проверьте имя сервера в адресе базы данных и связь с сетью")
      .arg(match.captured(1));
}

std::optional<QString> DatabaseMissing(const QString& reason) {
  const QRegularExpressionMatch match = Find("database \"([^\"]*)\" does not exist", reason);
  if (!match.hasMatch()) return std::nullopt;
  return QStringLiteral("на сервере нет базы данных %1: проверьте ее имя в адресе базы данных").arg(match.captured(1));
}

std::optional<QString> UserMissing(const QString& reason) {
  const QRegularExpressionMatch match = Find("role \"([^\"]*)\" does not exist", reason);
  if (!match.hasMatch()) return std::nullopt;
  return QStringLiteral("на сервере нет пользователя %1: проверьте имя пользователя в адресе базы данных")
      .arg(match.captured(1));
}

std::optional<QString> DataSourceMissing(const QString& reason) {
  if (!Find("Data source name not found", reason).hasMatch()) return std::nullopt;  // the ODBC driver manager
  return QStringLiteral(
      "источник данных ODBC не найден: проверьте его имя в адресе базы данных и его описание в "
      "настройках ODBC (odbc.ini)");
}

// The ODBC driver manager could not load the driver a connection string
// names: "Can't open lib 'NoSuch' : file not found".
std::optional<QString> DriverMissing(const QString& reason) {
  const QRegularExpressionMatch match = Find("Can't open lib '([^']*)'", reason);
  if (!match.hasMatch()) return std::nullopt;
  return QStringLiteral(
             "драйвер ODBC %1 не установлен или не найден: проверьте его имя в строке подключения и его описание "
             "в настройках ODBC (odbcinst.ini); драйвер файлов SQLite — пакет libsqliteodbc")
      .arg(match.captured(1));
}

QString NotADatabaseTold() {
  return QStringLiteral(
      "файл не является базой данных SQLite или поврежден: проверьте, тот ли файл указан; испорченный файл "
      "восстановите из резервной копии");
}

// SQLite's words (never translated) for a file that is not its database.
std::optional<QString> NotADatabase(const QString& reason) {
  if (!Find("file is not a database|database disk image is malformed", reason).hasMatch()) return std::nullopt;
  return NotADatabaseTold();
}

using Reading = std::optional<QString> (*)(const QString&);

// The reason of the first of the readings that recognises the words.
std::optional<QString> FirstRead(const QString& reason, std::initializer_list<Reading> readings) {
  for (const Reading reading : readings)
    if (std::optional<QString> told = reading(reason)) return told;
  return std::nullopt;
}

// A failed connection whose kind is not known, from its words alone.
std::optional<QString> ConnectionFailure(const QString& reason) {
  if (Find("fe_sendauth: no password supplied", reason).hasMatch()) return NoPasswordTold();
  return FirstRead(reason, {PasswordRefused, ServerRefuses, ServerNotFound, DatabaseMissing, UserMissing,
                            DataSourceMissing, DriverMissing, NotADatabase});
}

// A failed connection of a kind the engine told by its client library's
// state. A password the server asked for and was not given is told by that
// state alone. libpq tells by no code whether a server that answered refused
// the password, the user or the database, nor whether a server it did not
// reach refused the connection or has a name that was not found; nor does
// it give the names these reasons tell: those are still read from its
// words, among the readings of that kind alone.
std::optional<QString> ConnectionFailureOfKind(const TqorErrorFacts& facts, const QString& engine) {
  if (facts.kind == TqorErrorKind::Authentication) {
    if (facts.passwordMissing) return NoPasswordTold();
    return FirstRead(engine, {PasswordRefused, DatabaseMissing, UserMissing});
  }
  return FirstRead(engine, {ServerRefuses, ServerNotFound});
}

// The table a statement of the program's writes to, as the statement names
// it: "INSERT INTO t", "UPDATE t", "DELETE FROM t".
QString WrittenTable(const QString& statement) {
  return Find("^\\s*(?:INSERT\\s+INTO|UPDATE|DELETE\\s+FROM)\\s+\"?(\\w+)", statement).captured(1);
}

// The engine's part of a reason, without the key note the store ended it with.
QString EngineWords(const TqorError& error) {
  const TqorErrorFacts& facts = error.Facts();
  for (const QorKeyNote::Kind kind :
       {QorKeyNote::Kind::InTable, QorKeyNote::Kind::TwiceInSave, QorKeyNote::Kind::Record}) {
    const QString note = QorKeyNote{kind, facts.key}.Text();
    if (!facts.key.isEmpty() && error.Message().endsWith(note)) return error.Message().chopped(note.size());
  }
  return error.Message();
}

// The reason chosen by the failure's kind, where its facts suffice.
std::optional<QString> ByKind(const TqorError& error, const QString& engine) {
  const TqorErrorFacts& facts = error.Facts();
  switch (facts.kind) {
    case TqorErrorKind::KeyClash:
      return KeyClashTold(facts.table.isEmpty() ? QString() : AsWritten(facts.table, engine), facts.key,
                          facts.keyTwiceInSave);
    // The names as the statement spells them.
    case TqorErrorKind::MissingTable:
      if (facts.table.isEmpty()) return std::nullopt;
      return MissingTableTold(AsWritten(facts.table, facts.statement));
    case TqorErrorKind::MissingColumn:
      if (facts.column.isEmpty()) return std::nullopt;
      return MissingColumnTold(facts.table.isEmpty() ? WrittenTable(facts.statement)
                                                     : AsWritten(facts.table, facts.statement),
                               AsWritten(facts.column, facts.statement));
    case TqorErrorKind::Authentication:
    case TqorErrorKind::Unreachable: return ConnectionFailureOfKind(facts, engine);
    case TqorErrorKind::NotADatabase: return NotADatabaseTold();
    case TqorErrorKind::Permission:
      if (facts.engineCode.size() != 5) return std::nullopt;  // SQLite's are told in its own reasons
      return QStringLiteral(
          "у пользователя нет права на это действие в базе данных: попросите администратора базы данных дать "
          "права на чтение таблиц прежней версии и на запись в новые таблицы");
    default: return std::nullopt;
  }
}

}  // namespace

QString RussianReason(const TqorError& error) {
  const QString engine = EngineWords(error);
  if (const std::optional<QString> told = ByKind(error, engine))
    return *told + QStringLiteral(" (") + engine.simplified() + QLatin1Char(')');
  return RussianReason(error.Message());
}

QString RussianReason(const QString& reason) {
  QString engine = reason;
  const std::optional<QorKeyNote> note = QorKeyNote::Find(reason, &engine);
  std::optional<QString> told = KeyClash(engine, note);
  // A column's failure names its table as well: the column goes first.
  if (!told) told = MissingColumn(engine);
  if (!told) told = MissingTable(engine);
  if (!told) told = ConnectionFailure(engine);
  if (!told) return reason;
  return *told + QStringLiteral(" (") + engine.simplified() + QLatin1Char(')');
}
