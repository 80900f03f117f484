// Choosing and connecting the database.
#include "data/odbc/OdbcConnectionString.h"
#include "data/qor/TqorDatabase.h"
#include "data/qor/TqorError.h"
#include "tests/MessageBoxRecorder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace {

const QString kFailed = "Не удалось подключиться к базе данных\n";

QString EngineError(const QString& database) {
  try {
    MakeEngine(database);
  } catch (const TqorError& error) {
    return error.Message();
  }
  return QString();
}

QString NewSqliteFile(const QTemporaryDir& dir) {
  const QString path = dir.filePath("real.db");
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  sqlite3_exec(db, "CREATE TABLE t (x INTEGER)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return path;
}

TEST(ConnectionTest, RefusesNamesItCannotUseWithoutCreatingAnything) {
  QTemporaryDir dir;
  const QString missing = dir.filePath("typo.db");
  EXPECT_FALSE(EngineError(missing).isEmpty());
  EXPECT_FALSE(QFile::exists(missing));  // never an empty database on a typo
  EXPECT_FALSE(EngineError(dir.path()).isEmpty());  // a folder
  EXPECT_FALSE(EngineError("odbc:").isEmpty());
  EXPECT_FALSE(EngineError("postgresql://host-only").isEmpty());
  const QString withPassword = EngineError("postgresql://kormil:Secret-42@127.0.0.1:5432/db");
  EXPECT_FALSE(withPassword.isEmpty());
  EXPECT_FALSE(withPassword.contains("Secret-42"));
  EXPECT_TRUE(EngineError("postgresql://kormil@127.0.0.1:5432/db").isEmpty());
  EXPECT_TRUE(EngineError("odbc:DSN=accounting").isEmpty());
  EXPECT_TRUE(EngineError(NewSqliteFile(dir)).isEmpty());
}

// Qt's ODBC driver puts "DSN=" before a name unless it sees "DRIVER=" or
// "SERVER=": a connection string that names its source by DSN reaches the
// driver manager as written, never as "DSN=DSN=…".
TEST(ConnectionTest, AConnectionStringReachesTheDriverManagerAsWritten) {
  const std::pair<const char*, const char*> cases[] = {
      {"accounting", "accounting"},
      {"DSN=accounting", "accounting"},
      {"DSN=accounting;UID=anna;Timeout=5", "accounting;UID=anna;Timeout=5"},
      {"UID=anna; dsn = {two words};", "{two words};UID=anna"},
      {"DRIVER=SQLite3;Database=/tmp/a.db", "DRIVER=SQLite3;Database=/tmp/a.db"},
      {"DSN=x;SERVER=db1", "DSN=x;SERVER=db1"},
      {"FILEDSN=/etc/odbc/accounting.dsn", "FILEDSN=/etc/odbc/accounting.dsn"},
  };
  for (const auto& [written, given] : cases)
    EXPECT_EQ(OdbcConnectionString::ForQtDriver(written), QString::fromUtf8(given)) << written;
}

TEST(ConnectionTest, FailureIsShownWithTheReasonAndConnectedStaysConnected) {
  QTemporaryDir dir;
  const QString notDatabase = dir.filePath("notes.db");
  QFile file(notDatabase);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(4096, 'x'));
  file.close();

  MessageBoxRecorder boxes;
  TqorDatabase database;
  database.SetEngine(MakeEngine(notDatabase));
  EXPECT_FALSE(database.Connect());
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_TRUE(boxes.Boxes()[0].text.startsWith(kFailed));
  EXPECT_GT(boxes.Boxes()[0].text.size(), kFailed.size());  // the engine's reason follows
  EXPECT_EQ(boxes.Boxes()[0].caption, QString("Перенос данных ОФ"));
  EXPECT_EQ(boxes.Boxes()[0].flags, 16);

  database.SetEngine(MakeEngine(NewSqliteFile(dir)));
  ASSERT_TRUE(database.Connect());
  TqorEngine* engine = database.Engine();
  EXPECT_TRUE(database.Connect());
  EXPECT_EQ(database.Engine(), engine);
  EXPECT_TRUE(database.Connected());
  database.Disconnect();
  EXPECT_FALSE(database.Connected());
  EXPECT_EQ(boxes.Boxes().size(), 1u);
}

TEST(ConnectionTest, WithoutAnEngineTheChooserIsAskedAndCancellingFailsQuietly) {
  QTemporaryDir dir;
  const QString path = NewSqliteFile(dir);
  MessageBoxRecorder boxes;
  TqorDatabase database;
  int asked = 0;
  QString answer;
  database.SetDatabaseChooser([&] {
    ++asked;
    return answer;
  });
  EXPECT_FALSE(database.Connect());  // cancelled: the user chose nothing, nothing to tell
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(boxes.Boxes().empty());
  EXPECT_EQ(database.Engine(), nullptr);
  answer = path;
  EXPECT_TRUE(database.Connect());  // asked again
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(database.Connected());
}

}  // namespace

namespace {

TEST(ConnectionTest, ANameThatGaveNoEngineIsTriedAgainAtEachConnectAndTheChooserIsNotAsked) {
  QTemporaryDir dir;
  const QString missing = dir.filePath("later.db");
  MessageBoxRecorder boxes;
  TqorDatabase database;
  int asked = 0;
  database.SetDatabaseChooser([&] {
    ++asked;
    return QString();
  });
  EXPECT_FALSE(database.SetEngineFor(missing));
  EXPECT_FALSE(database.Connect());
  ASSERT_EQ(boxes.Boxes().size(), 2u);
  EXPECT_TRUE(boxes.Boxes()[0].text.startsWith(kFailed));
  EXPECT_EQ(boxes.Boxes()[1].text, boxes.Boxes()[0].text);

  QFile::copy(NewSqliteFile(dir), missing);
  EXPECT_TRUE(database.Connect());
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(boxes.Boxes().size(), 2u);
}

// What the window's title names, for each kind of database; never a password.
TEST(ConnectionTest, EachEngineNamesItsDatabaseForTheTitle) {
  QTemporaryDir dir;
  const QString file = NewSqliteFile(dir);
  struct Case {
    QString database;
    QString title;
  };
  const std::vector<Case> cases = {
      {file, "real.db"},
      {"postgresql://kormil@127.0.0.1:54329/kormil_test", "kormil_test на 127.0.0.1:54329"},
      {"postgres://kormil@db.example/fixed_assets", "fixed_assets на db.example"},
      {"odbc:KormilDemo", "KormilDemo"},
      {"odbc:DSN=KormilDemo;UID=kormil;PWD=Secret-42", "KormilDemo"},
      {"odbc:DRIVER={PostgreSQL Unicode};SERVER=h;DATABASE=assets;UID=u;PWD=Secret-42", "assets"},
      {"odbc:DRIVER=SQLite3;Database=" + file, "real.db"},
      {"odbc:DRIVER={X};SERVER=h;PWD=Secret-42", "DRIVER={X};SERVER=h"},
  };
  for (const Case& row : cases) {
    const QString title = MakeEngine(row.database)->DatabaseTitle();
    EXPECT_EQ(title, row.title) << row.database.toStdString();
    EXPECT_FALSE(title.contains("Secret-42")) << row.database.toStdString();
  }
}

}  // namespace
