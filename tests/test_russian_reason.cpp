// The commonest failures, provoked on each engine, told in Russian with what
// to do about them and, in parentheses, the engine's own words; a run of the
// program shows them where the database's reasons go.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUrl>
#include <optional>
#include <ostream>
#include <string>

#include "data/RussianReason.h"
#include "data/qor/TqorError.h"
#include "data/qor/TqorTable.h"
#include "tests/PasswordServer.h"
#include "tests/ProgramRun.h"
#include "tests/TestDatabases.h"
#include "tests/TestSupport.h"

namespace {

// Advice that follows the statement of what went wrong. It begins with its own colon, so it is
// appended directly to the sentence.
const QString kKeyThere =
    QStringLiteral(": похоже, перенос уже выполнялся; очистите новые таблицы или восстановите резервную копию");
const QString kCheckTables = QStringLiteral(": проверьте, та ли это база данных и той ли версии модуля ее таблицы");
// Used for a missing table, where kCheckTables serves a missing column: a missing table may never
// have been created, so the advice asks about that too.
const QString kNoTable =
    QStringLiteral(": проверьте, та ли это база данных и созданы ли в ней таблицы обеих версий модуля");
// Begins with a space because it continues a sentence. The wrong password and the missing one
// share it, so both name the same two places where libpq looks.
const QString kPasswordPlaces = QStringLiteral(
    " в переменной окружения PGPASSWORD или в файле паролей ~/.pgpass (строка сервер:порт:база:пользователь:пароль)");
const QString kWrongPasswordTold =
    QStringLiteral("сервер базы данных не принял пароль пользователя kormil_password: проверьте пароль") +
    kPasswordPlaces;

enum class Provoke {
  Save,     // rows appended to a table component on "SELECT * FROM table" and saved
  Query,    // a statement run as the engine's query
  Connect,  // a connection to an address
};

// Wrong puts kWrongPassword into PGPASSWORD; None gives no password at all. Both need a server
// that really asks for one. Any also gives none, but makes no demand on the server.
enum class Password { Any, Wrong, None };

// One failure on one engine. The last two fields have defaults, so a row may end after
// engineWords: the ODBC rows do, and thereby expect TqorErrorKind::Other.
struct ReasonCase {
  const char* name;
  TestEngineKind engine;
  QStringList setup;  // run after both layouts are created
  Provoke how;
  QString what;                   // the table, the statement, or the address ("{pg}" the test server's host:port)
  std::vector<QStringList> rows;  // Save: each row's "field=value"
  QString told;                   // the Russian words
  // A part of the engine's text, not the whole. Where it ends in ")" it also pins the end of the
  // reason, since that is the closing parenthesis.
  QString engineWords;            // what the parentheses hold, among the rest
  // As the engine tells it: by code, or for a table or column SQLite does not
  // have (SQLITE_ERROR) by SQLite's untranslated words; a failed connection
  // to PostgreSQL by libpq's own state (it gives it no SQLSTATE); the ODBC
  // driver's failures tell no kind.
  TqorErrorKind kind = TqorErrorKind::Other;
  Password password = Password::Any;
};

void PrintTo(const ReasonCase& row, std::ostream* out) { *out << row.name << "_" << EngineName(row.engine); }

// Brings about the row's failure and returns it. An empty result means that nothing failed, or
// that the file for {notadb} could not be written; the callers treat both as a failed test.
// Exceptions other than TqorError pass through to GoogleTest.
std::optional<TqorError> Provoked(TestDatabase& db, const ReasonCase& row) {
  try {
    switch (row.how) {
      case Provoke::Save: {
        TqorTable table;
        table.SetSQL("SELECT * FROM " + row.what);
        table.SetUpdateTableName(row.what);
        // ID is given as the key for BF_Norm too, whose key has two columns, book_ID and ID; the
        // expected reason must still name both values.
        table.SetKeyFieldName("ID");
        table.Open();
        for (const QStringList& fields : row.rows) {
          table.Append();
          // Splits at the first "=" and keeps later ones in the value: "ID=U1" gives ID and U1,
          // and "a=b=c" would give a and b=c. A column the table lacks fails here, before anything
          // is saved, which is what TableLoadedWithoutTheColumn expects.
          for (const QString& field : fields)
            table.FieldByName(field.section('=', 0, 0)).SetAsString(field.section('=', 1));
          table.Post();
        }
        // The appended rows are saved together here, so a key held twice among them, such as U1,
        // U2, U1, comes to light at this point.
        table.ApplyUpdates();
        break;
      }
      case Provoke::Query: {
        QorRowSet rows;
        // The rows are not looked at. Statements that return none, such as the INSERT of
        // kInsertAccId, take this path as well.
        db.Database().ConnectedEngine().Select(row.what, rows);
        break;
      }
      case Provoke::Connect: {
        const auto server = TestServer();
        QString address = row.what;
        // Without a test server the address stays as written, which suits the SQLite and ODBC
        // rows: they have no {pg} or {db} in them.
        if (server) address.replace("{pg}", server->first).replace("{db}", server->second);
        // A file of text where a database is expected.
        const QTemporaryDir dir;
        // The file holds 4096 letters x, so it has content but no SQLite header; an empty file
        // would not do, since SQLite takes one for a new database.
        if (address.contains("{notadb}")) {
          QFile notes(dir.filePath("notes.db"));
          if (!notes.open(QIODevice::WriteOnly) || notes.write(QByteArray(4096, 'x')) != 4096) return std::nullopt;
          // Closed before the address is used, so that the bytes are on disk when SQLite reads
          // them.
          notes.close();
          address.replace("{notadb}", notes.fileName());
        }
        // Must stay inside this block: dir deletes its directory with the file when it goes out of
        // scope. The failure comes back as a value here, not as an exception.
        return ConnectionFailure(address);
      }
    }
  } catch (const TqorError& error) {
    return error;
  }
  return std::nullopt;
}

// Instantiated below as Failures/RussianReasonTest, so the plain TESTs that use the same suite
// name do not mix with it and do not get its parameter.
class RussianReasonTest : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(RussianReasonTest, TellsTheEnginesFailureInRussianWithItsOwnWordsAfter) {
  const ReasonCase& row = GetParam();
  TestDatabase db(row.engine);
  REQUIRE_TEST_DATABASE(db);
  // Both Wrong and None need a server that checks passwords; one that lets the user in without
  // asking would give no failure to tell.
  if (row.password != Password::Any) REQUIRE_PASSWORD_SERVER();
  db.CreateLayouts();
  db.ExecAll(row.setup);
  // Keeps libpq from finding a password in the ~/.pgpass of whoever runs the tests, which would
  // change the outcome of WrongPassword and NoPassword. It is set after the layouts are made, so
  // that preparing the database still works with the usual settings.
  const Environment noFile("PGPASSFILE", QStringLiteral("/nonexistent"));
  const Environment password("PGPASSWORD",
                             row.password == Password::Wrong ? std::optional<QString>(kWrongPassword) : std::nullopt);

  const std::optional<TqorError> error = Provoked(db, row);

  // An ASSERT, because the error is dereferenced in the lines that follow.
  ASSERT_TRUE(error) << "nothing failed";
  EXPECT_EQ(error->Kind(), row.kind) << error->Message().toStdString();
  const QString told = RussianReason(*error);
  // The message alone must lead to the same words as the error with its kind and facts, since a
  // reason may arrive as plain text. This holds for the failures of this table;
  // TellsAFailedConnectionByItsKind shows one where the text is not enough.
  EXPECT_EQ(RussianReason(error->Message()), told) << "told otherwise from the words alone";
  ASSERT_TRUE(told.startsWith(row.told + " (") && told.endsWith(")")) << told.toStdString();
  // Skips the Russian part first, so that engine words found there do not count: they have to
  // stand in the parentheses.
  EXPECT_TRUE(told.mid(row.told.size()).contains(row.engineWords)) << told.toStdString();
  // Advice to repeat the transfer would not help with these failures, as each of them would simply
  // come back.
  EXPECT_FALSE(told.contains("повторите перенос")) << told.toStdString();
  EXPECT_FALSE(told.contains(kWrongPassword)) << told.toStdString();
}

constexpr TestEngineKind kSqlite = TestEngineKind::Sqlite;
constexpr TestEngineKind kPostgres = TestEngineKind::Postgres;
constexpr TestEngineKind kOdbc = TestEngineKind::Odbc;

const QStringList kU1There{"INSERT INTO BF_O (ID) VALUES ('U1')"};
// The saves that use this append (A, 1) and (B, 1). Only the second clashes with the row made
// here, so the reason has to name «B, 1» and not the first row of the save.
const QStringList kNormThere{"INSERT INTO BF_Norm (book_ID, ID) VALUES ('B', '1')"};
const QStringList kNoBfS{"DROP TABLE BF_S"};
// Removes one column and keeps the table, so the engine complains about the column and not about
// BF_W itself.
const QStringList kNoAccId{"ALTER TABLE BF_W DROP COLUMN Acc_ID"};
const QString kInsertAccId = QStringLiteral("INSERT INTO BF_W (ID, Acc_ID) VALUES ('W1', 'A1')");
const QString kSelectAccId = QStringLiteral("SELECT ID, Acc_ID FROM BF_W");
const QString kU1InBfO = QStringLiteral("в таблице BF_O уже есть запись с ключом «U1»") + kKeyThere;
const QString kNoBfSTold = QStringLiteral("в базе данных нет таблицы BF_S") + kNoTable;
// An INSERT names its table, so the engine's words and the reason can name BF_W too.
const QString kNoAccIdTold = QStringLiteral("в таблице BF_W нет столбца Acc_ID") + kCheckTables;
// For a SELECT the engines' words give the column without its table, so the reason speaks of the
// tables of the database in general.
const QString kNoAccIdInQuery = QStringLiteral("в таблицах базы данных нет столбца Acc_ID") + kCheckTables;

// Rows that share a name are one failure on several engines. For a missing table or column the
// Russian words are the same on each, and the engine's words differ. MissingDatabase and
// MissingUser have the same kind, Authentication, as a wrong password, so their reasons depend on
// the message as well. The names and addresses that must fail are chosen to do so anywhere: port 1
// on the local machine, and a host under .invalid, a domain reserved so that it never resolves.
INSTANTIATE_TEST_SUITE_P(
    Failures, RussianReasonTest,
    ::testing::Values(
        ReasonCase{"KeyInTheTable",
                   kSqlite,
                   kU1There,
                   Provoke::Save,
                   "BF_O",
                   {{"ID=U1"}},
                   kU1InBfO,
                   "Сохранение в BF_O: UNIQUE constraint failed: BF_O.ID",
                   TqorErrorKind::KeyClash},
        ReasonCase{"KeyInTheTable",
                   kPostgres,
                   kU1There,
                   Provoke::Save,
                   "BF_O",
                   {{"ID=U1"}},
                   kU1InBfO,
                   "duplicate key value violates unique constraint",
                   TqorErrorKind::KeyClash},
        ReasonCase{"KeyInTheTable",
                   kOdbc,
                   kU1There,
                   Provoke::Save,
                   "BF_O",
                   {{"ID=U1"}},
                   kU1InBfO,
                   "[SQLite]UNIQUE constraint failed: BF_O.ID"},
        ReasonCase{"TwoColumnKeyInTheTable",
                   kSqlite,
                   kNormThere,
                   Provoke::Save,
                   "BF_Norm",
                   {{"book_ID=A", "ID=1"}, {"book_ID=B", "ID=1"}},
                   "в таблице BF_Norm уже есть запись с ключом «B, 1»" + kKeyThere,
                   "UNIQUE constraint failed: BF_Norm.book_ID, BF_Norm.ID)",
                   TqorErrorKind::KeyClash},
        ReasonCase{"TwoColumnKeyInTheTable",
                   kPostgres,
                   kNormThere,
                   Provoke::Save,
                   "BF_Norm",
                   {{"book_ID=A", "ID=1"}, {"book_ID=B", "ID=1"}},
                   "в таблице BF_Norm уже есть запись с ключом «B, 1»" + kKeyThere,
                   "Key (book_id, id)=(B, 1)",
                   TqorErrorKind::KeyClash},
        // Only SQLite's store tells a key the save itself holds twice from one the table holds.
        ReasonCase{"KeyTwiceInTheSave",
                   kSqlite,
                   {},
                   Provoke::Save,
                   "BF_O",
                   {{"ID=U1"}, {"ID=U2"}, {"ID=U1"}},
                   "ключ «U1» дважды среди записей, сохраняемых в таблицу BF_O: в таблицах прежней версии есть "
                   "повторяющиеся записи; исправьте их",
                   "UNIQUE constraint failed: BF_O.ID)",
                   TqorErrorKind::KeyClash},
        ReasonCase{"MissingTable",
                   kSqlite,
                   kNoBfS,
                   Provoke::Query,
                   "SELECT * FROM BF_S",
                   {},
                   kNoBfSTold,
                   "no such table: BF_S",
                   TqorErrorKind::MissingTable},
        ReasonCase{"MissingTable",
                   kPostgres,
                   kNoBfS,
                   Provoke::Query,
                   "SELECT * FROM BF_S",
                   {},
                   kNoBfSTold,
                   "relation \"bf_s\" does not exist",
                   TqorErrorKind::MissingTable},
        ReasonCase{"MissingTable",
                   kOdbc,
                   kNoBfS,
                   Provoke::Query,
                   "SELECT * FROM BF_S",
                   {},
                   kNoBfSTold,
                   "[SQLite]no such table: BF_S"},
        ReasonCase{"MissingColumn",
                   kSqlite,
                   kNoAccId,
                   Provoke::Query,
                   kInsertAccId,
                   {},
                   kNoAccIdTold,
                   "table BF_W has no column named Acc_ID",
                   TqorErrorKind::MissingColumn},
        ReasonCase{"MissingColumn",
                   kPostgres,
                   kNoAccId,
                   Provoke::Query,
                   kInsertAccId,
                   {},
                   kNoAccIdTold,
                   "column \"acc_id\" of relation \"bf_w\" does not exist",
                   TqorErrorKind::MissingColumn},
        ReasonCase{"MissingColumn",
                   kOdbc,
                   kNoAccId,
                   Provoke::Query,
                   kInsertAccId,
                   {},
                   kNoAccIdTold,
                   "[SQLite]table BF_W has no column named Acc_ID"},
        ReasonCase{"TableLoadedWithoutTheColumn",
                   kSqlite,
                   kNoAccId,
                   Provoke::Save,
                   "BF_W",
                   {{"ID=W1", "Acc_ID=A1"}},
                   kNoAccIdTold,
                   "Поле \"Acc_ID\" не найдено в таблице BF_W"},
        ReasonCase{"MissingColumnOfAQuery",
                   kSqlite,
                   kNoAccId,
                   Provoke::Query,
                   kSelectAccId,
                   {},
                   kNoAccIdInQuery,
                   "no such column: Acc_ID",
                   TqorErrorKind::MissingColumn},
        ReasonCase{"MissingColumnOfAQuery",
                   kPostgres,
                   kNoAccId,
                   Provoke::Query,
                   kSelectAccId,
                   {},
                   kNoAccIdInQuery,
                   "column \"acc_id\" does not exist",
                   TqorErrorKind::MissingColumn},
        ReasonCase{"WrongPassword",
                   kPostgres,
                   {},
                   Provoke::Connect,
                   "postgresql://kormil_password@{pg}/{db}",
                   {},
                   kWrongPasswordTold,
                   "password authentication failed for user \"kormil_password\"",
                   TqorErrorKind::Authentication,
                   Password::Wrong},
        ReasonCase{"NoPassword",
                   kPostgres,
                   {},
                   Provoke::Connect,
                   "postgresql://kormil_password@{pg}/{db}",
                   {},
                   "сервер базы данных требует пароль, а он не задан: задайте его" + kPasswordPlaces +
                       "; в адресе базы данных пароль не принимается",
                   "fe_sendauth: no password supplied",
                   TqorErrorKind::Authentication,
                   Password::None},
        ReasonCase{"ServerRefuses",
                   kPostgres,
                   {},
                   Provoke::Connect,
                   "postgresql://kormil@127.0.0.1:1/kormil_test",
                   {},
                   "сервер базы данных 127.0.0.1, порт 1, не принимает подключений: проверьте, запущен ли он, и верны "
                   "ли имя сервера и порт в адресе базы данных",
                   "Connection refused",
                   TqorErrorKind::Unreachable},
        ReasonCase{"UnknownServer",
                   kPostgres,
                   {},
                   Provoke::Connect,
                   "postgresql://kormil@kormil-no-such-host.invalid/db",
                   {},
                   "сервер базы данных kormil-no-such-host.invalid не найден: проверьте имя сервера в адресе базы "
                   "данных и связь с сетью",
                   "could not translate host name",
                   TqorErrorKind::Unreachable},
        ReasonCase{"MissingDatabase",
                   kPostgres,
                   {},
                   Provoke::Connect,
                   "postgresql://kormil@{pg}/kormil_no_such_database",
                   {},
                   "на сервере нет базы данных kormil_no_such_database: проверьте ее имя в адресе базы данных",
                   "database \"kormil_no_such_database\" does not exist",
                   TqorErrorKind::Authentication},
        ReasonCase{"MissingUser",
                   kPostgres,
                   {},
                   Provoke::Connect,
                   "postgresql://kormil_no_such_user@{pg}/{db}",
                   {},
                   "на сервере нет пользователя kormil_no_such_user: проверьте имя пользователя в адресе базы данных",
                   "role \"kormil_no_such_user\" does not exist",
                   TqorErrorKind::Authentication},
        ReasonCase{"NotADatabase",
                   kSqlite,
                   {},
                   Provoke::Connect,
                   "{notadb}",
                   {},
                   "файл не является базой данных SQLite или поврежден: проверьте, тот ли файл указан; "
                   "испорченный файл восстановите из резервной копии",
                   "file is not a database",
                   TqorErrorKind::NotADatabase},
        ReasonCase{"MissingDriver",
                   kOdbc,
                   {},
                   Provoke::Connect,
                   "odbc:DRIVER=kormil-no-such-driver;Database=/nonexistent/kormil.db",
                   {},
                   "драйвер ODBC kormil-no-such-driver не установлен или не найден: проверьте его имя в строке "
                   "подключения и его описание в настройках ODBC (odbcinst.ini); драйвер файлов SQLite — пакет "
                   "libsqliteodbc",
                   "Can't open lib"},
        ReasonCase{"MissingDataSource",
                   kOdbc,
                   {},
                   Provoke::Connect,
                   "odbc:DSN=kormil-no-such-source",
                   {},
                   "источник данных ODBC не найден: проверьте его имя в адресе базы данных и его описание в "
                   "настройках ODBC (odbc.ini)",
                   "Data source name not found"}),
    [](const ::testing::TestParamInfo<ReasonCase>& row) {
      // The engine is needed in the name: KeyInTheTable occurs three times, and GoogleTest
      // requires unique names within an instantiation.
      return std::string(row.param.name) + "_" + EngineName(row.param.engine);
    });

// The same failures on a server that speaks English and on one that speaks
// Russian (lc_messages): the kind and the Russian reason are the same, only
// the server's words in the parentheses differ.
struct LanguageCase {
  const char* name;
  QStringList setup;
  // Save or Query in the rows below. The language is set on an open session, so it could not
  // affect the words of a connection that is still to be made.
  Provoke how;
  QString what;
  std::vector<QStringList> rows;
  TqorErrorKind kind;
  // The Russian words, expected unchanged in both languages.
  QString told;
};

void PrintTo(const LanguageCase& row, std::ostream* out) { *out << row.name; }

// Sets the session's lc_messages; false where the server cannot switch.
bool SpeakOnServer(TestDatabase& db, const QString& locale) {
  try {
    QorRowSet rows;
    // The false makes the setting last for the session instead of the current transaction; with
    // true it would be gone before the failure is provoked.
    db.Database().ConnectedEngine().Select(
        QStringLiteral("SELECT set_config('lc_messages', '%1', false)").arg(locale), rows);
    return true;
  } catch (const TqorError&) {
    // PostgreSQL raises an error both for a locale it does not know and for a role that may not
    // change lc_messages.
    return false;
  }
}

class ServerLanguageTest : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(ServerLanguageTest, TellsTheSameReasonWhateverLanguageTheServerSpeaks) {
  const LanguageCase& row = GetParam();
  struct Language {
    QString locale;
    QString severity;  // how the server's words begin in it
  };
  // Each language gets its own TestDatabase and layouts, because setups such as DROP TABLE BF_S
  // change the tables and could not run twice on the same ones.
  for (const Language& language : {Language{QStringLiteral("C"), QStringLiteral("ERROR")},
                                   Language{QStringLiteral("ru_RU.UTF-8"), QStringLiteral("ОШИБКА")}}) {
    SCOPED_TRACE(language.locale.toStdString());
    TestDatabase db(kPostgres);
    REQUIRE_TEST_DATABASE(db);
    db.CreateLayouts();
    db.ExecAll(row.setup);
    // Switched just before the failure, after the setup, on the same database object that Provoked
    // is given.
    if (!SpeakOnServer(db, language.locale)) {
      const char* why =
          "the test server cannot switch lc_messages (no ru_RU.UTF-8 locale, or a cluster made before "
          "scripts/pg-test-cluster.sh let its role set it)";
      // On the build server the missing locale is a failure, so the Russian half cannot drop out
      // unnoticed; elsewhere the test is skipped. Either way the function returns here, and what
      // the C pass has already recorded stays.
      if (qEnvironmentVariable("CI") == QLatin1String("true")) FAIL() << why;
      GTEST_SKIP() << why;
    }

    // Wrapped as a ReasonCase so that Provoked serves both suites. The setup is left empty because
    // it has already run, and the engine's words because Provoked does not read them.
    const std::optional<TqorError> error =
        Provoked(db, ReasonCase{row.name, kPostgres, {}, row.how, row.what, row.rows, row.told, QString()});

    ASSERT_TRUE(error) << "nothing failed";
    EXPECT_EQ(error->Kind(), row.kind) << error->Message().toStdString();
    // Proves that the server really spoke the language of this pass. Without it, a switch that had
    // no effect would test English twice and still succeed.
    EXPECT_TRUE(error->Facts().engineText.contains(language.severity)) << error->Message().toStdString();
    const QString told = RussianReason(*error);
    EXPECT_TRUE(told.startsWith(row.told + " (") && told.endsWith(")")) << told.toStdString();
  }
}

// Names no table and covers both reading and writing, so the same advice fits whichever right is
// missing.
const QString kNoRight = QStringLiteral(
    "у пользователя нет права на это действие в базе данных: попросите администратора базы данных дать права на "
    "чтение таблиц прежней версии и на запись в новые таблицы");

// In PermissionDenied the right is taken from the connected user itself. PostgreSQL lets even the
// owner of a table lose it that way, but a superuser passes all such checks, so this case needs an
// ordinary role.
INSTANTIATE_TEST_SUITE_P(
    Failures, ServerLanguageTest,
    ::testing::Values(
        LanguageCase{"KeyInTheTable", kU1There, Provoke::Save, "BF_O", {{"ID=U1"}}, TqorErrorKind::KeyClash, kU1InBfO},
        LanguageCase{"TwoColumnKeyInTheTable",
                     kNormThere,
                     Provoke::Save,
                     "BF_Norm",
                     {{"book_ID=A", "ID=1"}, {"book_ID=B", "ID=1"}},
                     TqorErrorKind::KeyClash,
                     "в таблице BF_Norm уже есть запись с ключом «B, 1»" + kKeyThere},
        LanguageCase{"MissingTable", kNoBfS, Provoke::Query, "SELECT * FROM BF_S", {}, TqorErrorKind::MissingTable,
                     kNoBfSTold},
        LanguageCase{"MissingColumn", kNoAccId, Provoke::Query, kInsertAccId, {}, TqorErrorKind::MissingColumn,
                     kNoAccIdTold},
        LanguageCase{"MissingColumnOfAQuery", kNoAccId, Provoke::Query, kSelectAccId, {},
                     TqorErrorKind::MissingColumn, kNoAccIdInQuery},
        LanguageCase{"PermissionDenied",
                     {"REVOKE SELECT ON BF_S FROM CURRENT_USER"},
                     Provoke::Query,
                     "SELECT * FROM BF_S",
                     {},
                     TqorErrorKind::Permission,
                     kNoRight}),
    [](const ::testing::TestParamInfo<LanguageCase>& row) { return std::string(row.param.name); });

// A failed connection is told by the kind libpq's state gave it: a password
// asked for and not given whatever language libpq speaks, and, of the words
// of a connection tried at more than one address, those of the kind that
// ended it.
TEST(RussianReasonTest, TellsAFailedConnectionByItsKind) {
  // Two attempts in one message, each with a different reason. The cases below use it twice with a
  // different kind: Authentication must pick the second line, about books, and Unreachable the
  // first, about db1 and its port 5432.
  const QString refusedThenNoDatabase = QStringLiteral(
      "PostgreSQL db1,db2/books: connection to server at \"db1\" (10.0.0.1), port 5432 failed: Connection refused\n"
      "connection to server at \"db2\" (10.0.0.2), port 5432 failed: FATAL:  database \"books\" does not exist");
  struct Case {
    const char* name;
    TqorErrorKind kind;
    // Copied into the facts. It is what lets the first case be recognised, as its message says in
    // Russian that no password was passed.
    bool passwordMissing;
    QString message;
    QString told;  // the Russian words
  } const cases[] = {
      {"NoPasswordInRussian", TqorErrorKind::Authentication, true,
       QStringLiteral("PostgreSQL db/books: fe_sendauth: пароль не передан"),
       "сервер базы данных требует пароль, а он не задан: задайте его" + kPasswordPlaces +
           "; в адресе базы данных пароль не принимается"},
      {"RefusedByTheServerThatAnswered", TqorErrorKind::Authentication, false, refusedThenNoDatabase,
       QStringLiteral("на сервере нет базы данных books: проверьте ее имя в адресе базы данных")},
      {"NoServerAnswered", TqorErrorKind::Unreachable, false, refusedThenNoDatabase,
       QStringLiteral("сервер базы данных db1, порт 5432, не принимает подключений: проверьте, запущен ли он, и "
                      "верны ли имя сервера и порт в адресе базы данных")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TqorErrorFacts facts;
    facts.kind = c.kind;
    facts.passwordMissing = c.passwordMissing;
    // The engine's words are expected on one line: simplified() turns the line break between the
    // two attempts into a space.
    EXPECT_EQ(RussianReason(TqorError(c.message, facts)), c.told + " (" + c.message.simplified() + ")");
  }
  // Without its kind, the password's reason is not guessed from words it does not know.
  EXPECT_EQ(RussianReason(cases[0].message), cases[0].message);
}

// A reason no recognised failure has is left as it is.
TEST(RussianReasonTest, LeavesOtherReasonsAsTheyAre) {
  // The second reason mentions a save, BF_O and the key U1 much as a key clash does, but says
  // something else: a row was found 0 times, not twice. It must not be taken for a clash.
  for (const QString& reason :
       {QStringLiteral("near \"SELEC\": syntax error"),
        QStringLiteral("Сохранение в BF_O: запись с ключом \"U1\" найдена 0 раз вместо одного")})
    EXPECT_EQ(RussianReason(reason), reason);
}

// The program, told a wrong password, says so in Russian after the box's own
// words and shows the password nowhere.
TEST(RussianReasonProgramTest, WrongPasswordIsToldWithoutThePassword) {
  REQUIRE_PASSWORD_SERVER();
  QProcessEnvironment environment;
  environment.insert("PGPASSWORD", kWrongPassword);
  // As in the tests above, a password file must not supply a password that would let the program
  // in.
  environment.insert("PGPASSFILE", "/nonexistent");

  // Two transfers are asked for, but the connection fails before either, so one box and not two is
  // expected below.
  const ProgramRun run =
      RunProgram({"--database", PasswordAddress(), "--batch", "--reference", "--cardfile"}, environment);

  EXPECT_EQ(run.exitCode, 1) << run.Streams().toStdString();
  // An ASSERT, since the next check reads the first box and there must be one.
  ASSERT_EQ(run.Boxes().size(), 1) << run.Streams().toStdString();
  // The box is recorded on one line: its fields are separated by tabs, and a line break in its
  // text appears as a backslash and an n. The check ends at "(PostgreSQL " because the engine's
  // words after it depend on the server.
  EXPECT_TRUE(run.Boxes()[0].startsWith("Перенос данных ОФ\t16\tНе удалось подключиться к базе данных\\n" +
                                        kWrongPasswordTold + " (PostgreSQL "))
      << run.Streams().toStdString();
  // Both output streams are searched, not just the box, so a password echoed in any other message
  // would be found too.
  EXPECT_FALSE((run.out + run.err).contains(kWrongPassword)) << run.Streams().toStdString();
}

}  // namespace
