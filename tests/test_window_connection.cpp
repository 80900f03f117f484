// How the window reaches its database: one named that cannot be reached
// leaves the window open and its command tells why; without one, the file
// dialog's chooser, which offers none of the program's own copies and ends
// the command quietly when cancelled; the password a server asks for; and
// the database named in the window's title.
#include "app/DatabaseFileFilter.h"
#include "app/Kormilm2.h"
#include "app/WindowConnection.h"
#include "app/widgets/TStatusBar.h"
#include "data/qor/TqorDatabase.h"
#include "schema/DemoDatabase.h"
#include "tests/MessageBoxRecorder.h"
#include "tests/PasswordServer.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Ends with a line break, so a box that holds only this text is exactly as long as the constant.
// The tests compare sizes to see that a reason follows.
const QString kFailed = QStringLiteral("Не удалось подключиться к базе данных\n");
const QString kProgram = QStringLiteral("Перенос данных ОФ");

// googletest appends this to the test's name, so each row's name must be unique in its suite and
// hold only letters and digits. A space or a dash would make the suite fail at start.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& row) {
  return row.param.name;
}

class WindowConnectionTest : public ::testing::Test {
 protected:
  // The chooser and the prompt are set on the class, not on a window, so they outlive a test. The
  // tests' lambdas capture locals by reference, and clearing them here keeps a later test from
  // calling into a finished one. The engine is dropped on the engine thread while window_, which
  // provides that thread, still exists: members are destroyed only after this body.
  ~WindowConnectionTest() override {
    WindowConnection::SetFileChooser({});
    WindowConnection::SetPasswordPrompt({});
    window_.RunOnEngineThread([this] { database_.SetEngine(nullptr); });
  }

  // The test of a run's end expects 30 for BF_O from this database, so these options and that text
  // have to agree.
  QString Demo() {
    const QString path = dir_.filePath(QStringLiteral("demo.db"));
    DemoDatabase::Write(path, DemoOptions{1, 30, 1, false});
    return path;
  }

  // The order of these members matters, since they are destroyed from the last to the first: the
  // window goes before the recorder and the database it uses, use_ before the database it points
  // to, and the folder with the files last.
  QTemporaryDir dir_;
  TqorDatabase database_;
  UseDatabase use_{&database_};
  MessageBoxRecorder boxes_;
  TFormkormil window_;
};

// --- A database named that cannot be reached ------------------------------------

struct UnreachableCase {
  const char* name;
  QString database;  // "{dir}" the test's folder
  QString title;
};

// googletest finds this overload by the argument's type and prints the row's name in failures
// instead of its raw bytes.
void PrintTo(const UnreachableCase& row, std::ostream* out) { *out << row.name; }

class UnreachableTest : public WindowConnectionTest, public ::testing::WithParamInterface<UnreachableCase> {};

TEST_P(UnreachableTest, TheWindowOpensAndExecuteTellsWhyWithTheButtonEnabled) {
  // 4096 bytes of 'x' make a file that exists and opens but lacks the header SQLite expects. Every
  // row writes it, though only NotADatabase names it.
  QFile notes(dir_.filePath("notes.db"));
  ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
  notes.write(QByteArray(4096, 'x'));
  notes.close();
  // The replacement works on a copy because the parameter is const. The server's address has no
  // "{dir}" and passes unchanged.
  const QString database = QString(GetParam().database).replace("{dir}", dir_.path());

  WindowConnection::Open(database, database_, window_);

  EXPECT_TRUE(window_.isVisible());
  EXPECT_EQ(window_.windowTitle(), GetParam().title);
  ASSERT_EQ(boxes_.Boxes().size(), 1u);
  const QString told = boxes_.Boxes()[0].text;
  EXPECT_TRUE(told.startsWith(kFailed)) << told.toStdString();
  EXPECT_GT(told.size(), kFailed.size());  // the reason follows

  ClickExecute(window_);

  // The first text comes from opening the window, the second from the command, which tries again
  // and meets the same failure.
  EXPECT_EQ(boxes_.Texts(), QStringList({told, told}));
  EXPECT_TRUE(window_.ButtonDO->isEnabled());
  EXPECT_FALSE(window_.LastCommand().ran);
  EXPECT_FALSE(database_.Connected());
}

// The titles differ by how far each name gets: a missing file leaves the bare program name, while
// an unreadable file and a silent server are still named.
INSTANTIATE_TEST_SUITE_P(
    Window, UnreachableTest,
    ::testing::Values(UnreachableCase{"MissingFile", "{dir}/typo.db", kProgram},
                      UnreachableCase{"NotADatabase", "{dir}/notes.db", kProgram + QStringLiteral(" — notes.db")},
                      UnreachableCase{"ServerNotThere", "postgresql://kormil@127.0.0.1:1/kormil_test",
                                      kProgram + QStringLiteral(" — kormil_test на 127.0.0.1:1")}),
    CaseName<UnreachableCase>);

// --- The file chooser, without a database named ---------------------------------

struct ChooserCase {
  const char* name;
  QStringList answers;  // "{demo}" the demo database, "{copy}" a copy of it the program made
  int refusals;         // boxes that refuse a copy
  bool runs;
};

void PrintTo(const ChooserCase& row, std::ostream* out) { *out << row.name; }

class ChooserTest : public WindowConnectionTest, public ::testing::WithParamInterface<ChooserCase> {};

TEST_P(ChooserTest, CancelEndsQuietlyACopyIsRefusedAndTheFileChosenIsTheTitle) {
  const QString demo = Demo();
  // The name carries the marker ".before-migration-" and ends in ".db", which is what
  // BackupCopy::IsCopyName looks for.
  const QString copy = dir_.filePath("demo.before-migration-20261218-140509.db");
  ASSERT_TRUE(QFile::copy(demo, copy));
  QStringList answers = GetParam().answers;
  answers.replaceInStrings("{demo}", demo).replaceInStrings("{copy}", copy);
  int asked = 0;
  // value() gives an empty string past the end of the list, so one question too many reads as a
  // cancel and shows up in the count below instead of crashing.
  WindowConnection::SetFileChooser([&](QWidget*) { return answers.value(asked++); });

  WindowConnection::Open(QString(), database_, window_);
  EXPECT_EQ(asked, 0);  // asked when the command connects
  EXPECT_EQ(window_.windowTitle(), kProgram);
  ClickExecute(window_);

  // A refused copy leads to another question: for "{copy}" and then "", the chooser is asked
  // twice, one box refuses the copy, and the empty answer ends the command.
  EXPECT_EQ(asked, answers.size());
  ASSERT_EQ(boxes_.Messages().size(), static_cast<qsizetype>(GetParam().refusals));
  for (const QString& refusal : boxes_.Messages())
    EXPECT_TRUE(refusal.startsWith("Это копия базы данных, которую программа сделала сама: " + copy)) << refusal.toStdString();
  EXPECT_EQ(window_.LastCommand().ran, GetParam().runs);
  if (!GetParam().runs) {
    EXPECT_TRUE(window_.ButtonDO->isEnabled());
    EXPECT_EQ(window_.StatusBar1->PanelText(1), QStringLiteral("Ожидание команды"));
    EXPECT_EQ(window_.windowTitle(), kProgram);
    return;
  }
  EXPECT_TRUE(window_.LastCommand().Succeeded());
  EXPECT_EQ(window_.windowTitle(), kProgram + QStringLiteral(" — demo.db"));
}

INSTANTIATE_TEST_SUITE_P(Window, ChooserTest,
                         ::testing::Values(ChooserCase{"Cancelled", {""}, 0, false},
                                           ChooserCase{"ACopyThenCancelled", {"{copy}", ""}, 1, false},
                                           ChooserCase{"TheDatabase", {"{demo}"}, 0, true}),
                         CaseName<ChooserCase>);

// Two of the names are near misses: "before-migration.db" has neither the dot before the marker
// nor the dash after it, and "demo.db.tmp" ends like a temporary copy but has no marker. The name
// with "-2" is the form BackupCopy::FreePath gives when the first name is taken.
TEST(DatabaseFileFilterTest, HidesTheProgramsCopiesAndNothingElse) {
  QStandardItemModel folder;
  for (const char* name : {"demo.db", "demo.before-migration-20261218-140509.db",
                           "demo.before-migration-20261218-140509-2.db", "demo.db.backup-in-progress-20261218-140509.tmp",
                           "before-migration.db", "demo.db.tmp", "notes.txt"})
    folder.appendRow(new QStandardItem(QString::fromLatin1(name)));
  DatabaseFileFilter filter;
  filter.setSourceModel(&folder);
  QStringList shown;
  for (int row = 0; row < filter.rowCount(); ++row) shown << filter.index(row, 0).data().toString();
  EXPECT_EQ(shown, QStringList({"demo.db", "before-migration.db", "demo.db.tmp", "notes.txt"}));
}

// --- The end of a run -----------------------------------------------------------

TEST_F(WindowConnectionTest, TheLineUnderTheGaugeTellsTheOutcomeAndTheTabNamesTheCopy) {
  WindowConnection::Open(Demo(), database_, window_);
  ClickExecute(window_);

  ASSERT_TRUE(window_.LastCommand().Succeeded());
  const QString line = window_.LabelProgress->text();
  EXPECT_TRUE(line.startsWith(QStringLiteral("Перенесено: BF_O\u00A030, "))) << line.toStdString();
  EXPECT_TRUE(line.contains(QStringLiteral("\u00A0с; сверка: все проверки выполнены"))) << line.toStdString();
  ASSERT_FALSE(window_.LastCommand().backup.isEmpty());
  EXPECT_EQ(window_.PageControl1->tabToolTip(window_.PageControl1->indexOf(window_.TabSheetProgress)),
            QStringLiteral("Резервная копия: ") + QDir::toNativeSeparators(window_.LastCommand().backup));
}

// --- The password a server asks for ---------------------------------------------

struct PasswordCase {
  const char* name;
  // Must hold a value wherever told is true, since the test dereferences it for each box shown.
  std::optional<QString> typed;  // none: the question cancelled
  bool connects;
  bool told;  // a box says the server refused it
};

void PrintTo(const PasswordCase& row, std::ostream* out) { *out << row.name; }

class PasswordTest : public WindowConnectionTest, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(PasswordTest, IsAskedForEachConnectAndKeptNowhere) {
  REQUIRE_PASSWORD_SERVER();
  // libpq would otherwise take a password from its password file or from PGPASSWORD, and the
  // prompt might never be called.
  const Environment noFile("PGPASSFILE", QStringLiteral("/nonexistent"));
  const Environment noPassword("PGPASSWORD", std::nullopt);
  QStringList labels;
  WindowConnection::SetPasswordPrompt([&](QWidget*, const QString& label) {
    labels << label;
    return GetParam().typed;
  });
  const QString database = TestServer()->second + QStringLiteral(" на ") + TestServer()->first;

  WindowConnection::Open(PasswordAddress(), database_, window_);

  // Exactly one label, also for the wrong password: a refusal is told in a box and does not bring
  // the question back.
  EXPECT_EQ(labels, QStringList{"Сервер просит пароль для подключения к базе данных " + database + ".\nПароль:"});
  EXPECT_EQ(window_.windowTitle(), kProgram + QStringLiteral(" — ") + database);
  EXPECT_EQ(database_.Connected(), GetParam().connects);
  ASSERT_EQ(boxes_.Boxes().size(), GetParam().told ? 1u : 0u);
  for (const QString& text : boxes_.Texts()) {
    EXPECT_TRUE(text.startsWith(kFailed + QStringLiteral("сервер базы данных не принял пароль пользователя "
                                                         "kormil_password")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(*GetParam().typed));
  }
  if (!GetParam().connects) return;
  // Nor does a second connection open without it.
  bool reader = true;
  // reader starts as true so that the check fails if the lambda never ran. The engine is looked at
  // on its own thread, like the other direct calls to it here.
  window_.RunOnEngineThread([&] { reader = database_.ConnectedEngine().Reader() != nullptr; });
  EXPECT_FALSE(reader);
  // Disconnected, it asks again: the password went with the connect.
  window_.RunOnEngineThread([this] {
    database_.Disconnect();
    database_.Connect();
  });
  // One question came from Open and one from the Connect above.
  EXPECT_EQ(labels.size(), 2);
  EXPECT_TRUE(database_.Connected());
}

// Wrong and Cancelled both end unconnected, but only Wrong shows a box.
INSTANTIATE_TEST_SUITE_P(Window, PasswordTest,
                         ::testing::Values(PasswordCase{"Right", kRightPassword, true, false},
                                           PasswordCase{"Wrong", kWrongPassword, false, true},
                                           PasswordCase{"Cancelled", std::nullopt, false, false}),
                         CaseName<PasswordCase>);

}  // namespace
