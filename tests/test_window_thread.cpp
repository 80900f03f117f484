// The window while its command runs on the engine thread: its events go on,
// the options take no input, and "Прервать" and closing the window ask
// whether to stop the command.

#include "app/Kormilm2.h"
#include "app/WindowHostRelay.h"
#include "app/WindowMessageBox.h"
#include "app/widgets/TCGauge.h"
#include "app/widgets/TStatusBar.h"
#include "data/MessageBox.h"
#include "data/qor/QorSaveHook.h"
#include "tests/MessageBoxRecorder.h"
#include "tests/SmallFixture.h"
#include "tests/TableSnapshot.h"
#include "tests/TestDatabases.h"
#include "tests/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kGenerousMs = 60000;

const QString kStopQuestion = QStringLiteral("Прервать перенос? Изменения текущей таблицы будут отменены.");

// Delivers the events of this thread until the condition holds (at most
// the given time); whether it does.
bool DeliverUntil(const std::function<bool()>& condition, int timeoutMs = kGenerousMs) {
  QElapsedTimer waited;
  waited.start();
  while (!condition() && waited.elapsed() < timeoutMs) {
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return condition();
}

// Holds the command inside its save into a table until released, through
// the engines' hook.
class HeldSave {
 public:
  explicit HeldSave(const QString& table) : flag_(dir_.filePath(QStringLiteral("held"))) {
    qputenv("KORMIL_PAUSE_INSIDE_SAVE", (table + QLatin1Char(':') + flag_).toUtf8());
    QorSaveHook::ReadAgain();
  }
  ~HeldSave() {
    Release();
    qunsetenv("KORMIL_PAUSE_INSIDE_SAVE");
  }
  HeldSave(const HeldSave&) = delete;
  HeldSave& operator=(const HeldSave&) = delete;

  bool Held() const { return QFile::exists(flag_); }
  void Release() const { QFile::remove(flag_); }

 private:
  QTemporaryDir dir_;
  QString flag_;
};

// Both runs of the small fixture on SQLite, with the protocol.
class WindowThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_DATABASE(db_);
    CreateFixture(db_);
    use_ = std::make_unique<UseDatabase>(&db_.Database());
    form_.CheckInfo->setChecked(true);
    form_.CheckObjs->setChecked(true);
    form_.CheckLog->setChecked(true);
    form_.show();
  }

  std::array<int, 6> Lamps() const {
    return {form_.StatusBar13->Tag(), form_.StatusBar11->Tag(), form_.StatusBar12->Tag(),
            form_.StatusBar21->Tag(), form_.StatusBar22->Tag(), form_.StatusBar24->Tag()};
  }

  TestDatabase db_{TestEngineKind::Sqlite};
  std::unique_ptr<UseDatabase> use_;
  TFormkormil form_;
};

TEST_F(WindowThreadTest, EventsGoOnWhileTheCommandWorks) {
  const MessageBoxRecorder boxes;
  const HeldSave held(QStringLiteral("BF_O"));
  int ticks = 0;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
  timer.start();

  form_.ButtonDO->click();  // returns while the command runs

  ASSERT_TRUE(form_.CommandRunning());
  ASSERT_TRUE(DeliverUntil([&held] { return held.Held(); })) << "the save was never reached";
  // Held inside the save: the timer fires, the window grows and its tabs
  // switch; the options and "Выполнить" take no input, "Прервать" does.
  const int ticksBefore = ticks;
  EXPECT_TRUE(DeliverUntil([&] { return ticks >= ticksBefore + 5; }));
  const QRect button = form_.ButtonDO->geometry();
  form_.resize(form_.size() + QSize(0, 50));
  EXPECT_TRUE(DeliverUntil([&] { return form_.ButtonDO->geometry() == button.translated(0, 50); }));
  form_.PageControl1->setCurrentWidget(form_.TabSheetLOG);
  EXPECT_EQ(form_.PageControl1->currentWidget(), form_.TabSheetLOG);
  EXPECT_FALSE(form_.LogLines().isEmpty());  // the lines told so far
  for (QWidget* option : std::vector<QWidget*>{form_.CheckInfo, form_.CheckObjs, form_.CheckNoOut, form_.CheckStopErr,
                                               form_.CheckLog, form_.CheckClose, form_.CheckAtomic,
                                               form_.CheckDryRun, form_.CheckBackup, form_.ButtonDO})
    EXPECT_FALSE(option->isEnabled()) << option->objectName().toStdString();
  EXPECT_TRUE(form_.ButtonStop->isEnabled());
  EXPECT_TRUE(form_.CommandRunning());
  held.Release();

  ASSERT_TRUE(WaitForTheCommand(form_));
  EXPECT_TRUE(form_.LastCommand().Succeeded());
  EXPECT_TRUE(boxes.Boxes().empty()) << boxes.Texts().join(" / ").toStdString();
  EXPECT_EQ(Lamps(), (std::array<int, 6>{1, 1, 1, 1, 1, 1}));
  EXPECT_FALSE(form_.ButtonStop->isEnabled());
  EXPECT_FALSE(form_.ButtonDO->isEnabled());  // one command per start of the program
  EXPECT_TRUE(form_.CheckInfo->isEnabled());
  EXPECT_TRUE(form_.CheckLog->isEnabled());
}

// How the question whether to stop comes, and its answer.
struct StopCase {
  const char* name;
  bool byClosing;  // the window's close button, or "Прервать"
  int answer;
  bool closedAtTheEnd;
};

// Each box the command's end showed, with whether the window was visible
// then; the question whether to stop answered as given.
struct ShownBox {
  MessageBoxRecorder::Box box;
  bool windowVisible;
};

class StopAnswers {
 public:
  StopAnswers(const TFormkormil& form, int answer) {
    SetMessageBoxHandler([this, &form, answer](const QString& text, const QString& caption, int flags) {
      boxes_.push_back({{text, caption, flags}, form.isVisible()});
      return (flags & kMbButtons) == kMbYesNo ? answer : static_cast<int>(kIdOk);
    });
  }
  ~StopAnswers() { SetMessageBoxHandler(MessageBoxRecorder::UnexpectedBoxes()); }
  StopAnswers(const StopAnswers&) = delete;
  StopAnswers& operator=(const StopAnswers&) = delete;

  const std::vector<ShownBox>& Boxes() const { return boxes_; }

 private:
  std::vector<ShownBox> boxes_;
};

const QString kStoppedBox = QStringLiteral("Перенос прерван пользователем.\n\n");

void PrintTo(const StopCase& row, std::ostream* out) { *out << row.name; }

class StopQuestionTest : public WindowThreadTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopQuestionTest, AsksOnceAndClosesOnlyOnceTheCommandHasEnded) {
  const StopAnswers answers(form_, GetParam().answer);
  const std::vector<ShownBox>& boxes = answers.Boxes();
  const HeldSave held(QStringLiteral("BF_O"));
  form_.ButtonDO->click();
  ASSERT_TRUE(DeliverUntil([&held] { return held.Held(); })) << "the save was never reached";

  if (GetParam().byClosing)
    form_.close();
  else
    form_.ButtonStop->click();

  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].box.text, kStopQuestion);
  EXPECT_EQ(boxes[0].box.caption, "Перенос данных ОФ");
  EXPECT_EQ(boxes[0].box.flags, kMbYesNo | kMbIconQuestion);
  EXPECT_TRUE(form_.isVisible());  // the command still runs, held
  EXPECT_TRUE(form_.CommandRunning());
  held.Release();
  ASSERT_TRUE(WaitForTheCommand(form_));
  DeliverUntil([] { return false; }, 50);  // a close due would have come

  EXPECT_EQ(form_.isVisible(), !GetParam().closedAtTheEnd);
  if (GetParam().answer == kIdNo) {
    // The run went on to its normal end.
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(form_.LastCommand().Succeeded());
    EXPECT_EQ(Lamps(), (std::array<int, 6>{1, 1, 1, 1, 1, 1}));
    return;
  }
  // Stopped: its last box stood open with the window still there.
  EXPECT_TRUE(form_.LastCommand().stopped);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_TRUE(boxes[1].box.text.startsWith(kStoppedBox)) << boxes[1].box.text.toStdString();
  EXPECT_TRUE(boxes[1].windowVisible);
}

INSTANTIATE_TEST_SUITE_P(Window, StopQuestionTest,
                         ::testing::Values(StopCase{"StopButtonNo", false, kIdNo, false},
                                           StopCase{"CloseNo", true, kIdNo, false},
                                           StopCase{"CloseYes", true, kIdYes, true}),
                         [](const ::testing::TestParamInfo<StopCase>& row) { return std::string(row.param.name); });

// Stopped inside the norms' save in one transaction: the objects saved
// before are undone with it, every table is as it was, the protocol ends
// with the stop and the removal of the copy no longer needed, and the
// norms' lamp is red.
TEST_F(WindowThreadTest, StopInOneTransactionLeavesEveryTableAsItWas) {
  const TableSnapshot before = TakeSnapshot(db_, EarlierReleaseTables() + CurrentReleaseTables());
  form_.CheckAtomic->setChecked(true);
  const StopAnswers answers(form_, kIdYes);
  const HeldSave held(QStringLiteral("BF_Norm"));
  form_.ButtonDO->click();
  ASSERT_TRUE(DeliverUntil([&held] { return held.Held(); })) << "the save was never reached";

  form_.ButtonStop->click();
  held.Release();
  ASSERT_TRUE(WaitForTheCommand(form_));

  EXPECT_TRUE(form_.LastCommand().stopped);
  EXPECT_FALSE(form_.LastCommand().Succeeded());
  const QStringList log = form_.LogLines();
  ASSERT_GE(log.size(), 2) << log.join('\n').toStdString();
  EXPECT_TRUE(log[log.size() - 2].startsWith("*** Перенос прерван пользователем ")) << log.join('\n').toStdString();
  EXPECT_EQ(log.last(), "Резервная копия удалена: база данных не изменена");
  EXPECT_TRUE(form_.LastCommand().backup.isEmpty());
  EXPECT_EQ(Lamps(), (std::array<int, 6>{1, 2, 0, 0, 0, 0}));
  EXPECT_TRUE(TakeSnapshot(db_, EarlierReleaseTables() + CurrentReleaseTables()) == before);
  ASSERT_EQ(answers.Boxes().size(), 2u);
  EXPECT_EQ(answers.Boxes()[1].box.text,
            kStoppedBox + "Все изменения переноса отменены, база данных осталась как была.");
  EXPECT_TRUE(form_.ButtonDO->isEnabled());  // the database as it was: it may run again
  EXPECT_TRUE(form_.isVisible());
}

// Without a command, the window closes as it always has: nothing is asked.
TEST_F(WindowThreadTest, ClosesAtOnceWhenNoCommandRuns) {
  const MessageBoxRecorder boxes;
  EXPECT_TRUE(form_.close());
  EXPECT_FALSE(form_.isVisible());
  EXPECT_TRUE(boxes.Boxes().empty());
}

// A window that counts the progress it is told.
class CountingWindow : public TFormkormil {
 public:
  void AddProgress(int rows) override {
    ++calls;
    rowsTold += rows;
    TFormkormil::AddProgress(rows);
  }
  int calls = 0;
  int rowsTold = 0;
};

// What a command on another thread tells through the relay reaches the
// window: every protocol line in order, and every row done, summed up
// rather than one call a row.
TEST(WindowHostRelayTest, LinesArriveInOrderAndRowsSummedUp) {
  constexpr int kRows = 100000;
  constexpr int kLines = 20;
  CountingWindow form;
  WindowHostRelay relay(form);
  TransferOptions options;
  options.protocol = true;
  relay.Begin(options);
  QStringList expected;
  for (int line = 0; line < kLines; ++line) expected << QStringLiteral("строка %1").arg(line);

  std::thread command([&relay, &expected] {
    relay.SetProgressMax(kRows);
    for (int row = 1; row <= kRows; ++row) {
      relay.AddProgress(1);
      if (row % (kRows / kLines) == 0) relay.AddLog(expected[row / (kRows / kLines) - 1]);
    }
  });
  ASSERT_TRUE(DeliverUntil([&form] { return form.LogLines().size() == kLines; }));
  command.join();
  relay.Deliver(true);

  EXPECT_EQ(form.LogLines(), expected);
  EXPECT_EQ(form.rowsTold, kRows);
  EXPECT_EQ(form.CGauge1->Progress(), kRows);
  EXPECT_LE(form.calls, kLines + 1);
}

// A box the dataset layer asks for on another thread is the window's real
// box, shown on the window's thread; the asking thread waits for its answer.
TEST(WindowMessageBoxTest, ABoxAskedOnAnotherThreadIsShownOnTheWindowsThread) {
  SetMessageBoxHandler({});
  InstallWindowMessageBoxes();
  const auto restore = qScopeGuard([] {
    SetMessageBoxDisplay({});
    SetMessageBoxHandler(MessageBoxRecorder::UnexpectedBoxes());
  });
  QString shown;
  QTimer answering;
  answering.setInterval(5);
  QObject::connect(&answering, &QTimer::timeout, [&shown] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !shown.isEmpty()) return;
    shown = box->text();
    box->button(QMessageBox::Yes)->click();
  });
  answering.start();
  int answer = 0;
  std::unique_ptr<QThread> asking(QThread::create([&answer] {
    answer = ShowMessageBox(QStringLiteral("Продолжить?"), ApplicationTitle(), kMbYesNo | kMbIconQuestion);
  }));
  asking->start();

  ASSERT_TRUE(DeliverUntil([&asking] { return asking->isFinished(); }));
  EXPECT_EQ(shown, "Продолжить?");
  EXPECT_EQ(answer, kIdYes);
}

}  // namespace
