// The main window: its options and their coupling, the status pictures, the
// gauge, the protocol, and the command line of the program.
#include "app/CommandLine.h"
#include "app/Kormilm2.h"
#include "app/ReconcileSheet.h"
#include "app/QtTranslations.h"
#include "app/widgets/StatusPictures.h"
#include "app/widgets/TCGauge.h"
#include "app/widgets/TStatusBar.h"
#include "tests/MessageBoxRecorder.h"
#include "tests/TestSupport.h"

#include <QLocale>
#include <QTableWidget>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTranslator>

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <utility>
#include <vector>

namespace {

// The protocol's dates are written in the month names of the system locale;
// this binary runs with Russian ones, as the program's users do. Set before
// main, so before Qt first reads the locale.
const bool kRussianDates = [] {
  // LC_ALL takes precedence over LC_TIME, so it has to go first; left set, it would override the
  // Russian setting made on the next line.
  qunsetenv("LC_ALL");
  qputenv("LC_TIME", "ru_RU.UTF-8");
  // The value itself means nothing; a constant needs an initializer, and running that initializer
  // is the whole point.
  return true;
}();

// GoogleTest builds a new fixture, and so a new window, for each test, so boxes ticked or lines
// logged in one test are never seen by the next. The parameterised fixtures for coupling, protocol
// lines and time stamps derive from it and work on the same form_.
class WindowTest : public ::testing::Test {
 protected:
  // Shown on the offscreen screen, so that repaints reach the bars.
  void Show() {
    // show() alone is not enough: the layout and paint events it causes are delivered only when
    // the event loop runs, hence the call after it.
    form_.show();
    QCoreApplication::processEvents();
  }

  // Puts a bar's page in front, so that the bar can be painted.
  void ShowPageOf(TStatusBar* bar) {
    // A widget on a page that is not in front gets no paint events, so the window, the outer page
    // and the inner page must all be showing. The inner step relies on the bar being a direct
    // child of a page of PageControl2, since setCurrentWidget() accepts only such pages.
    Show();
    form_.PageControl1->setCurrentWidget(form_.TabSheetProgress);
    form_.PageControl2->setCurrentWidget(bar->parentWidget());
    QCoreApplication::processEvents();
  }

  TFormkormil form_;
};

// --- Options, captions and layout -------------------------------------------

TEST_F(WindowTest, OptionBoxesHaveTheirCaptionsAndDefaults) {
  // The rows use the common base class because they mix check boxes with a push button; the plain
  // button, not being checkable, reports false from isChecked().
  struct Row {
    QAbstractButton* box;
    QString caption;
    bool checked;
  };
  const std::vector<Row> rows = {
      {form_.CheckInfo, "справочников", true},
      {form_.CheckObjs, "картотеки", false},
      {form_.CheckNoOut, "Не переносить выбывшие объекты", false},
      {form_.CheckStopErr, "Прервать процесс при возникновении ошибки", true},
      {form_.CheckLog, "Вести протокол", false},
      {form_.CheckClose, "Закрыть окно по завершению процесса", false},
      {form_.CheckAtomic, "Перенести всё одной транзакцией", false},
      {form_.CheckDryRun, "Проверить без записи", false},
      {form_.CheckBackup, "Сделать резервную копию", true},
      {form_.ButtonDO, "Выполнить", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.caption.toStdString());
    EXPECT_EQ(row.box->text(), row.caption);
    EXPECT_EQ(row.box->isChecked(), row.checked);
  }
  EXPECT_EQ(form_.GroupMove->title(), "Провести перенос");
  EXPECT_TRUE(form_.ButtonDO->isEnabled());
  EXPECT_TRUE(form_.StopOnError());
  EXPECT_FALSE(form_.SkipRetired());
  // Both boxes are moved away from their defaults, so the two getters must give the opposite
  // answers: true becomes false for StopOnError() and false becomes true for SkipRetired(). A
  // getter that returned a constant would fail here.
  form_.CheckStopErr->setChecked(false);
  form_.CheckNoOut->setChecked(true);
  EXPECT_FALSE(form_.StopOnError());
  EXPECT_TRUE(form_.SkipRetired());
}

// The command's options are the boxes of the first tab, each box its own
// option: ticking one changes that option and no other.
TEST_F(WindowTest, EachOptionBoxIsItsOwnOption) {
  // Pairs a box with a pointer to the option's field, so that one loop can compare each box with
  // its own field.
  struct Row {
    QCheckBox* box;
    bool TransferOptions::*option;
  };
  const std::vector<Row> rows = {
      {form_.CheckInfo, &TransferOptions::reference},    {form_.CheckObjs, &TransferOptions::cardFile},
      {form_.CheckNoOut, &TransferOptions::skipRetired}, {form_.CheckStopErr, &TransferOptions::stopOnError},
      {form_.CheckLog, &TransferOptions::protocol},      {form_.CheckAtomic, &TransferOptions::atomic},
      {form_.CheckDryRun, &TransferOptions::dryRun},     {form_.CheckBackup, &TransferOptions::backup},
  };
  // Rows already in the new tables: the window asks each time.
  EXPECT_EQ(form_.Options().heldRows, HeldRows::Ask);
  // Calls Options() anew for every row and compares all eight pairs, not just the toggled one; a
  // box wired to a second option would show up as a mismatch in the other row.
  const auto expectOptionsAsTicked = [&] {
    for (const Row& row : rows)
      EXPECT_EQ(form_.Options().*row.option, row.box->isChecked()) << row.box->text().toStdString();
  };
  expectOptionsAsTicked();
  for (const Row& toggled : rows) {
    SCOPED_TRACE("toggled " + toggled.box->text().toStdString());
    // setChecked() is used and not click(), because a click on CheckInfo or CheckObjs may change
    // the other box as well. Boxes are not put back, so the changes add up and by the last round
    // all eight stand opposite to their defaults.
    toggled.box->setChecked(!toggled.box->isChecked());
    expectOptionsAsTicked();
  }
}

TEST_F(WindowTest, StartsWithItsTitleTabsAndStatus) {
  EXPECT_EQ(form_.windowTitle(), "Перенос данных ОФ");
  EXPECT_EQ(form_.RequiredPatch, "patch40");
  EXPECT_EQ(form_.PageControl1->currentWidget(), form_.TabSheetParam);
  EXPECT_EQ(form_.PageControl2->currentWidget(), form_.TabSheetInfo);

  struct Tab {
    QTabWidget* pages;
    QWidget* sheet;
    int index;
    QString caption;
    bool visible;
  };
  // Only the card file's page starts hidden, in step with CheckObjs starting unticked. A hidden
  // tab keeps its index and its caption, so both can still be compared.
  const std::vector<Tab> tabs = {
      {form_.PageControl1, form_.TabSheetParam, 0, "Параметры", true},
      {form_.PageControl1, form_.TabSheetProgress, 1, "Процесс", true},
      {form_.PageControl1, form_.TabSheetLOG, 2, "Протокол", true},
      {form_.PageControl2, form_.TabSheetInfo, 0, "Справочники", true},
      {form_.PageControl2, form_.TabSheetObjs, 1, "Картотека", false},
  };
  for (const Tab& tab : tabs) {
    SCOPED_TRACE(tab.caption.toStdString());
    // Fatal on a mismatch, because the index is used to look up the caption and the visibility
    // right after.
    ASSERT_EQ(tab.pages->indexOf(tab.sheet), tab.index);
    EXPECT_EQ(tab.pages->tabText(tab.index), tab.caption);
    EXPECT_EQ(tab.pages->isTabVisible(tab.index), tab.visible);
  }

  struct Bar {
    TStatusBar* bar;
    QString caption;
  };
  // Two bars, StatusBar11 and StatusBar22, carry the same caption, so a caption does not identify
  // a bar.
  const std::vector<Bar> bars = {
      {form_.StatusBar1, "Ожидание команды"},      {form_.StatusBar13, "Объекты"},
      {form_.StatusBar11, "Нормы амортизации"},    {form_.StatusBar12, "Классификация"},
      {form_.StatusBar21, "Местонахождение"},      {form_.StatusBar22, "Нормы амортизации"},
      {form_.StatusBar24, "Сальдо денежных средств"},
  };
  for (const Bar& bar : bars) {
    SCOPED_TRACE(bar.caption.toStdString());
    // Panel 1 holds the text; panel 0 is the one the picture is drawn in, as the picture tests
    // further down rely on.
    EXPECT_EQ(bar.bar->PanelText(1), bar.caption);
    EXPECT_EQ(bar.bar->Tag(), 0);
  }

  EXPECT_TRUE(form_.MemoLOG->isReadOnly());
  EXPECT_EQ(form_.MemoLOG->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_TRUE(form_.LogLines().isEmpty());
  EXPECT_EQ(form_.CGauge1->MinValue(), 0);
  EXPECT_EQ(form_.CGauge1->MaxValue(), 100);
  EXPECT_EQ(form_.CGauge1->Progress(), 0);
}

// A check box may be wider than its place, by as much as its caption needs.
void ExpectPlace(QWidget* widget, const QRect& place, const char* name) {
  // The cast gives null for anything that is not a check box, and such widgets must match their
  // place exactly.
  const auto* box = qobject_cast<QCheckBox*>(widget);
  if (box == nullptr) {
    EXPECT_EQ(widget->geometry(), place) << name;
    return;
  }
  EXPECT_EQ(box->pos(), place.topLeft()) << name;
  EXPECT_EQ(box->height(), place.height()) << name;
  // The caption's width depends on the font, so the expected width is the larger of the two: with
  // a place 111 wide, a size hint of 90 expects 111 and a size hint of 130 expects 130. Position
  // and height stay exact.
  EXPECT_EQ(box->width(), std::max(place.width(), box->sizeHint().width())) << name;
}

TEST_F(WindowTest, ControlsFollowTheBottomAndRightEdgesWhenTheWindowGrows) {
  struct Row {
    const char* name;
    QWidget* widget;
    QRect atStart;
    QRect grown;  // after the window grew by 100 x 50
  };
  // Places are relative to the parent widget. Comparing the two columns shows which edges a
  // control follows: CheckClose only moves down (240 to 290), ButtonDO moves both ways,
  // PageControl2 only gets taller (241 to 291), and PageControl1 stretches in both directions. A
  // control with equal columns stays at the top left.
  const std::vector<Row> rows = {
      {"PageControl1", form_.PageControl1, {10, 10, 511, 291}, {10, 10, 611, 341}},
      {"GroupMove", form_.GroupMove, {10, 10, 221, 121}, {10, 10, 221, 121}},
      {"CheckInfo", form_.CheckInfo, {10, 30, 111, 17}, {10, 30, 111, 17}},
      {"CheckObjs", form_.CheckObjs, {10, 60, 111, 17}, {10, 60, 111, 17}},
      {"CheckNoOut", form_.CheckNoOut, {240, 20, 251, 17}, {240, 20, 251, 17}},
      {"CheckStopErr", form_.CheckStopErr, {20, 170, 271, 17}, {20, 170, 271, 17}},
      {"CheckLog", form_.CheckLog, {20, 200, 131, 17}, {20, 200, 131, 17}},
      {"CheckClose", form_.CheckClose, {20, 240, 251, 17}, {20, 290, 251, 17}},
      {"ButtonDO", form_.ButtonDO, {420, 230, 75, 25}, {520, 280, 75, 25}},
      {"PageControl2", form_.PageControl2, {10, 10, 289, 241}, {10, 10, 289, 291}},
      {"StatusBar24", form_.StatusBar24, {10, 80, 231, 19}, {10, 80, 231, 19}},
      {"CGauge1", form_.CGauge1, {330, 30, 100, 100}, {330, 30, 100, 100}},
      // The memo leaves its foot to the save button and the protocol file's name.
      {"MemoLOG", form_.MemoLOG, {10, 10, 481, 211}, {10, 10, 581, 261}},
      {"ButtonSaveLog", form_.ButtonSaveLog, {10, 226, 151, 25}, {10, 276, 151, 25}},
      {"LabelLogFile", form_.LabelLogFile, {170, 226, 321, 25}, {170, 276, 421, 25}},
      {"StatusBar1", form_.StatusBar1, {0, 301, 533, 40}, {0, 351, 633, 40}},
  };
  Show();
  for (const Row& row : rows) ExpectPlace(row.widget, row.atStart, row.name);
  // The growth must match the second column of the table. The events have to be processed before
  // measuring, so that the nested pages pass the new size on to their controls.
  form_.resize(form_.size() + QSize(100, 50));
  QCoreApplication::processEvents();
  for (const Row& row : rows) ExpectPlace(row.widget, row.grown, row.name);
}

// --- Coupling of the two transfer choices -----------------------------------

struct ClickCase {
  const char* clicks;  // I: "справочников", O: "картотеки", from the defaults
  // The state of the two boxes after the last click.
  bool info;
  bool objs;
  // Whether each page of PageControl2 has a visible tab after the last click; in every case of the
  // table it equals the state of its box.
  bool infoTab;
  bool objsTab;
};

// GoogleTest finds this overload by the argument's type and uses it to show the parameter; without
// it the struct would be printed as raw bytes.
void PrintTo(const ClickCase& row, std::ostream* out) { *out << '"' << row.clicks << '"'; }

class CouplingTest : public WindowTest, public ::testing::WithParamInterface<ClickCase> {
 protected:
  // Any letter other than 'I' clicks CheckObjs. click() acts as the user does and so runs the
  // coupling, which setChecked() does not.
  void Click(char box) { (box == 'I' ? form_.CheckInfo : form_.CheckObjs)->click(); }
  // The index is looked up each time from the page; a hidden page still has one.
  bool TabShown(QWidget* sheet) const {
    return form_.PageControl2->isTabVisible(form_.PageControl2->indexOf(sheet));
  }
};

// Replays the clicks on a fresh window and looks only at the end state. For "IOI" the defaults
// on/off become off/off, then on/on through the coupling, then off/off again.
TEST_P(CouplingTest, ClicksKeepTheChoicesConsistent) {
  for (const char* box = GetParam().clicks; *box != '\0'; ++box) Click(*box);
  EXPECT_EQ(form_.CheckInfo->isChecked(), GetParam().info);
  EXPECT_EQ(form_.CheckObjs->isChecked(), GetParam().objs);
  EXPECT_EQ(TabShown(form_.TabSheetInfo), GetParam().infoTab);
  EXPECT_EQ(TabShown(form_.TabSheetObjs), GetParam().objsTab);
}

INSTANTIATE_TEST_SUITE_P(
    Window, CouplingTest,
    ::testing::Values(ClickCase{"I", false, false, false, false},
                      ClickCase{"O", true, true, true, true},
                      // unticking the reference books unticks the card file too
                      ClickCase{"OI", false, false, false, false},
                      // ticking the card file ticks the reference books too
                      ClickCase{"IO", true, true, true, true},
                      // unticking the card file leaves the reference books alone
                      ClickCase{"OO", true, false, true, false},
                      ClickCase{"IOI", false, false, false, false}));

// The box a handler changes tells nobody, so that its own handler does not
// run inside the other's.
TEST_F(WindowTest, CoupledBoxChangesWithoutSignals) {
  // A QCheckBox emits toggled once for each change of state unless its signals are blocked, so the
  // counters show which changes were announced.
  int infoSignals = 0;
  int objsSignals = 0;
  QObject::connect(form_.CheckInfo, &QCheckBox::toggled, [&] { ++infoSignals; });
  QObject::connect(form_.CheckObjs, &QCheckBox::toggled, [&] { ++objsSignals; });

  form_.CheckObjs->click();  // ticks CheckObjs only
  form_.CheckInfo->click();  // unticks both
  EXPECT_FALSE(form_.CheckObjs->isChecked());
  // CheckObjs has changed twice by now, ticked by its own click and unticked by the other box's,
  // but only the first change was announced.
  EXPECT_EQ(objsSignals, 1);
  EXPECT_EQ(infoSignals, 1);

  form_.CheckObjs->click();  // ticks both
  EXPECT_TRUE(form_.CheckInfo->isChecked());
  EXPECT_EQ(objsSignals, 2);
  // CheckInfo was ticked again by the coupling, yet its count stays at the single change that came
  // from its own click.
  EXPECT_EQ(infoSignals, 1);
}

// setChecked() emits toggled but not clicked, and the coupling does not follow it. The result is a
// card file ticked without the reference books, a state that no click sequence in the table above
// ends in, and the tabs stay as they were at the start.
TEST_F(WindowTest, ProgrammaticChoiceRunsNoCoupling) {
  form_.CheckInfo->setChecked(false);
  form_.CheckObjs->setChecked(true);
  EXPECT_FALSE(form_.CheckInfo->isChecked());
  EXPECT_TRUE(form_.CheckObjs->isChecked());
  EXPECT_TRUE(form_.PageControl2->isTabVisible(form_.PageControl2->indexOf(form_.TabSheetInfo)));
  EXPECT_FALSE(form_.PageControl2->isTabVisible(form_.PageControl2->indexOf(form_.TabSheetObjs)));
}

// --- Status pictures ---------------------------------------------------------

// Pixels of image that differ in shot at origin, counting those the image
// covers fully.
int Mismatches(const QImage& shot, const QPoint& origin, const QPixmap& image) {
  // Converted to a format with an alpha channel, so that the coverage of each pixel can be read.
  // Coordinates are compared one to one, which needs the screenshot and the picture to be at the
  // same scale and the picture to lie wholly inside the shot.
  const QImage picture = image.toImage().convertToFormat(QImage::Format_ARGB32);
  int mismatches = 0;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      const QRgb pixel = picture.pixel(x, y);
      // Partly transparent pixels are blended with the bar's background when drawn, so their
      // colour in the shot differs from the source even when the drawing is right; only fully
      // opaque ones can be compared.
      if (qAlpha(pixel) == 255 && shot.pixel(origin + QPoint(x, y)) != pixel) ++mismatches;
    }
  }
  return mismatches;
}

TEST_F(WindowTest, CommandStatusPictureChangesOnlyOnRefresh) {
  Show();
  TStatusBar* bar = form_.StatusBar1;
  // Brings the drawn picture to a known state first, so that the later DrawnTag() of 0 is a
  // picture that was kept and not one that was never drawn.
  bar->Refresh();
  ASSERT_EQ(bar->DrawnTag(), 0);

  form_.ShowCommandStatus(2, "Ошибка выполнения команды");
  QCoreApplication::processEvents();  // the new text is painted, the picture is not
  EXPECT_EQ(bar->PanelText(1), "Ошибка выполнения команды");
  EXPECT_EQ(bar->Tag(), 2);
  // Tag() is what was asked for and DrawnTag() what is on the screen; between ShowCommandStatus()
  // and Refresh() the two differ.
  EXPECT_EQ(bar->DrawnTag(), 0);

  bar->Refresh();
  EXPECT_EQ(bar->DrawnTag(), 2);
  // On this bar the picture sits 7 pixels right of and 2 below the panel's corner; on the table
  // bars it starts at the corner itself.
  const QPoint origin = bar->PanelRect(0).topLeft() + QPoint(7, 2);
  EXPECT_EQ(Mismatches(bar->grab().toImage(), origin, form_.ImageList1.Image(2)), 0);
}

TEST_F(WindowTest, TableStatusPictureShowsAtOnce) {
  for (TStatusBar* bar : {form_.StatusBar13, form_.StatusBar24}) {
    // The bar must be on a visible page, or the repaint that updates DrawnTag() would not reach
    // it.
    ShowPageOf(bar);
    // Each tag differs from the one before it, the bar starting at 0, so every round needs a real
    // change of picture; ending on 0 covers the way back to the waiting picture.
    for (int tag : {1, 2, 0}) {
      SCOPED_TRACE(bar->PanelText(1).toStdString() + " " + std::to_string(tag));
      // Unlike ShowCommandStatus(), this needs no Refresh(): the drawn tag is checked right after
      // the call, with no events processed in between.
      form_.ShowTableStatus(tag, bar);
      EXPECT_EQ(bar->Tag(), tag);
      EXPECT_EQ(bar->DrawnTag(), tag);
      const QImage shot = bar->grab().toImage();
      EXPECT_EQ(Mismatches(shot, bar->PanelRect(0).topLeft(), form_.ImageList2.Image(tag)), 0);
    }
  }
}

// A step's lamp lights its own bar, the one with the step's caption, and
// leaves the other five as they were.
TEST_F(WindowTest, EachStepLightsItsOwnBar) {
  struct Row {
    const char* name;
    TransferStep step;
    TStatusBar* bar;
  };
  const std::vector<Row> rows = {
      {"Objects", TransferStep::Objects, form_.StatusBar13},
      {"Norms", TransferStep::Norms, form_.StatusBar11},
      {"Classification", TransferStep::Classification, form_.StatusBar12},
      {"Locations", TransferStep::Locations, form_.StatusBar21},
      {"NormHistory", TransferStep::NormHistory, form_.StatusBar22},
      {"Balances", TransferStep::Balances, form_.StatusBar24},
  };
  // Failed comes first, so that the second lamp has to replace a lit one on the same bar and not
  // only a dark one.
  const std::vector<std::pair<StepLamp, int>> lamps = {{StepLamp::Failed, 2}, {StepLamp::Succeeded, 1}};
  for (const Row& lit : rows) {
    SCOPED_TRACE(lit.name);
    EXPECT_EQ(form_.StepCaption(lit.step), lit.bar->PanelText(1));
    for (const auto& [lamp, tag] : lamps) {
      form_.ShowStepLamp(lit.step, lamp);
      // All six bars are checked after each lamp: the step's own bar must show the lamp's tag, the
      // others 0.
      for (const Row& row : rows) EXPECT_EQ(row.bar->Tag(), row.step == lit.step ? tag : 0) << row.name;
    }
    // Put out again before the next step, whose check expects 0 on this bar.
    form_.ShowTableStatus(0, lit.bar);
  }
}

// The hue of the most vivid pixel: the light or lamp that is lit.
int LitHue(const QPixmap& image) {
  const QImage picture = image.toImage();
  QColor vivid;
  // Below any possible vividness, so the first pixel is taken even when it is black, grey or
  // transparent.
  int best = -1;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      const QColor colour = picture.pixelColor(x, y);
      // The product is 0 as soon as a pixel is grey, black or transparent, so background and
      // shadow lose to the lit colour. An opaque pure green scores 255 * 255 * 255 = 16581375,
      // which fits an int; the same green at brightness 128 scores 8323200.
      const int vividness = colour.hsvSaturation() * colour.value() * colour.alpha();
      // Strictly greater, so among equally vivid pixels the first in reading order wins.
      if (vividness > best) {
        best = vividness;
        vivid = colour;
      }
    }
  }
  return vivid.hsvHue();
}

int HueDistance(int a, int b) {
  // Hue is an angle, so the shorter way round the circle counts: 350 and 10 differ by 340 one way
  // and by 20 the other, and the result is 20.
  const int d = std::abs(a - b) % 360;
  return std::min(d, 360 - d);
}

TEST(StatusPicturesTest, EachPictureLightsItsColour) {
  constexpr int kRed = 0, kYellow = 50, kGreen = 120;
  const TImageList lights = StatusPictures::TrafficLights();
  const TImageList lamps = StatusPictures::Lamps();
  struct Row {
    // Only a reference, so the list must outlive the row; both lists are locals of the test.
    const TImageList& list;
    int size;
    std::vector<int> hues;
  };
  // The two sets order their colours differently: index 0 is green among the traffic lights but
  // yellow among the lamps, and 1 is the reverse. Only index 2, the failure, is red in both.
  for (const Row& row : {Row{lights, 32, {kGreen, kYellow, kRed}}, Row{lamps, 16, {kYellow, kGreen, kRed}}}) {
    ASSERT_EQ(row.list.Count(), 3);
    for (int index = 0; index < 3; ++index) {
      SCOPED_TRACE(std::to_string(row.size) + " #" + std::to_string(index));
      EXPECT_EQ(row.list.Image(index).size(), QSize(row.size, row.size));
      // A tolerance of 15 degrees leaves the colours apart: yellow covers 35 to 65, green 105 to
      // 135, and red 345 through 0 to 15.
      EXPECT_LE(HueDistance(LitHue(row.list.Image(index)), row.hues[static_cast<size_t>(index)]), 15);
    }
  }
}

// --- Gauge --------------------------------------------------------------------

struct GaugeCase {
  const char* name;
  // Run on a newly made gauge, whose range is 0 to 100 until a step changes it.
  std::function<void(TCGauge&)> steps;
  int progress;
  // Whole percent, rounded down: 2 of 3 gives 66.
  int percent;
};

// Prints the name alone, as a std::function has no readable form.
void PrintTo(const GaugeCase& row, std::ostream* out) { *out << row.name; }

class GaugeTest : public ::testing::TestWithParam<GaugeCase> {};

TEST_P(GaugeTest, ProgressStaysWithinTheBounds) {
  TCGauge gauge;
  GetParam().steps(gauge);
  EXPECT_EQ(gauge.Progress(), GetParam().progress);
  EXPECT_EQ(gauge.PercentDone(), GetParam().percent);
}

// The last three cases cover bounds changed around the value. Lowering the maximum to 40 pulls a
// progress of 70 down to 40, hence 100 %. An empty range of 0 to 0 has nothing to divide by and
// counts as 0 %. With a minimum of 10 and a maximum of 5 the minimum wins, so 7 becomes 10 at 0 %.
INSTANTIATE_TEST_SUITE_P(
    Window, GaugeTest,
    ::testing::Values(
        GaugeCase{"above", [](TCGauge& g) { g.SetProgress(150); }, 100, 100},
        GaugeCase{"below", [](TCGauge& g) { g.SetProgress(-5); }, 0, 0},
        GaugeCase{"part", [](TCGauge& g) { g.SetMaxValue(3); g.SetProgress(2); }, 2, 66},
        GaugeCase{"steps", [](TCGauge& g) { g.SetMaxValue(8); g.AddProgress(1); g.AddProgress(1); }, 2, 25},
        GaugeCase{"past the end", [](TCGauge& g) { g.SetMaxValue(2); g.AddProgress(5); }, 2, 100},
        GaugeCase{"maximum lowered", [](TCGauge& g) { g.SetProgress(70); g.SetMaxValue(40); }, 40, 100},
        GaugeCase{"empty range", [](TCGauge& g) { g.SetMaxValue(0); g.AddProgress(1); }, 0, 0},
        GaugeCase{"maximum below minimum", [](TCGauge& g) { g.SetMinValue(10); g.SetMaxValue(5); g.SetProgress(7); }, 10, 0}),
    [](const ::testing::TestParamInfo<GaugeCase>& param) {
      std::string name = param.param.name;
      // GoogleTest allows only letters, digits and underscores in these names, so "past the end"
      // becomes "past_the_end". The results must also stay unique within the suite.
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

// Installed as an event filter, it sees the paint events of the watched widget before the widget
// does and counts them.
class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    // False lets the event go on to the widget, which still paints as usual.
    return false;
  }
};

TEST(GaugePaintTest, RepaintsAtOnceWhenThePercentageChanges) {
  TCGauge gauge;
  gauge.resize(100, 100);
  gauge.show();
  // The first painting after show() is done before the counter is installed, so it is not counted.
  QCoreApplication::processEvents();
  PaintCounter counter;
  gauge.installEventFilter(&counter);

  struct Step {
    std::function<void()> change;
    int paints;  // counted so far
  };
  // With a maximum of 1000, progress 9 is 0.9 % and still shows 0, 10 shows 1, 15 stays at 1 and
  // 20 shows 2. In the last step 25 is clamped to the maximum of 20, so the gauge stays at 100 %
  // and is not painted again.
  const std::vector<Step> steps = {
      {[&] { gauge.SetMaxValue(1000); }, 0},  // 0 % stays 0 %
      {[&] { gauge.SetProgress(9); }, 0},
      {[&] { gauge.SetProgress(10); }, 1},  // 1 %
      {[&] { gauge.AddProgress(5); }, 1},
      {[&] { gauge.AddProgress(5); }, 2},   // 2 %
      {[&] { gauge.SetMaxValue(40); }, 3},  // 20 of 40: 50 %
      {[&] { gauge.SetMaxValue(20); }, 4},  // clamped to 20: 100 %
      {[&] { gauge.SetProgress(25); }, 4},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    // No events are processed between the steps, so a painting is counted only if it happens
    // inside the call; one merely scheduled for later would leave the count too low.
    steps[i].change();
    EXPECT_EQ(counter.paints, steps[i].paints) << "step " << i;
  }
}

// --- Protocol ------------------------------------------------------------------

struct AddLogCase {
  // Handed to AddLog() one after another; the lines are what the whole protocol holds afterwards.
  std::vector<QString> texts;
  QStringList lines;
};

void PrintTo(const AddLogCase& row, std::ostream* out) { *out << ::testing::PrintToString(row.texts); }

class AddLogTest : public WindowTest, public ::testing::WithParamInterface<AddLogCase> {};

TEST_P(AddLogTest, EachTextBecomesLines) {
  for (const QString& text : GetParam().texts) form_.AddLog(text);
  EXPECT_EQ(form_.LogLines(), GetParam().lines);
}

// A text is split at both "\r\n" and "\n", and a leading break gives an empty line. An empty text
// is a line too, even as the first one, so a protocol with one empty line differs from an empty
// protocol.
INSTANTIATE_TEST_SUITE_P(
    Window, AddLogTest,
    ::testing::Values(
        AddLogCase{{}, {}}, AddLogCase{{"a"}, {"a"}}, AddLogCase{{"a", "b"}, {"a", "b"}},
        AddLogCase{{""}, {""}}, AddLogCase{{"", "b"}, {"", "b"}},
        AddLogCase{{"**** Старт 1", "\r\n*** перенос справочников завершен "},
                   {"**** Старт 1", "", "*** перенос справочников завершен "}},
        AddLogCase{{"x\ny"}, {"x", "y"}}));

struct AppendCase {
  QString key;
  QStringList lines;
};

void PrintTo(const AppendCase& row, std::ostream* out) { PrintTo(row.key, out); }

class AppendLogTest : public WindowTest, public ::testing::WithParamInterface<AppendCase> {};

TEST_P(AppendLogTest, MarksTheTopmostEqualLine) {
  // The first and third lines differ only in the case of one letter, which lets the cases show
  // both how lines are compared and which of two equal ones is taken.
  for (const char* line : {"** Объекты", "** Нормы амортизации", "** объекты"}) form_.AddLog(line);
  form_.AppendLog(GetParam().key, " - ok");
  EXPECT_EQ(form_.LogLines(), GetParam().lines);
}

// The comparison ignores case, so "** объекты" matches the first line, and the third, though
// spelled exactly so, is left alone. The whole line must be equal: the beginning "** Нормы"
// matches nothing, nor does an empty key.
INSTANTIATE_TEST_SUITE_P(
    Window, AppendLogTest,
    ::testing::Values(
        AppendCase{"** Нормы амортизации", {"** Объекты", "** Нормы амортизации - ok", "** объекты"}},
        AppendCase{"** объекты", {"** Объекты - ok", "** Нормы амортизации", "** объекты"}},
        AppendCase{"** НОРМЫ АМОРТИЗАЦИИ", {"** Объекты", "** Нормы амортизации - ok", "** объекты"}},
        AppendCase{"** Нормы", {"** Объекты", "** Нормы амортизации", "** объекты"}},
        AppendCase{"", {"** Объекты", "** Нормы амортизации", "** объекты"}}));

TEST_F(WindowTest, AppendLogOnAnEmptyProtocolAddsNothing) {
  // A QPlainTextEdit without text still has one empty block, which an empty key would equal; the
  // protocol must nevertheless stay without lines.
  form_.AppendLog("", " - ok");
  EXPECT_TRUE(form_.LogLines().isEmpty());
}

// "Сохранить протокол…" writes the memo's lines, UTF-8, into the file the
// dialog gives; cancelled, it writes nothing; a file that cannot be written
// is told in a box.
TEST_F(WindowTest, SaveButtonWritesTheMemosLines) {
  struct Case {
    const char* name;
    QStringList lines;
    const char* file;  // under the test's folder; empty: cancelled
    bool written;
    QByteArray bytes;
  };
  // Every line ends in "\n", the last one included, while an empty memo gives a file of no bytes.
  // The folder "нет" is never created, so opening a file in it fails.
  const std::vector<Case> cases = {
      {"empty memo", {}, "пусто.txt", true, ""},
      {"lines", {"**** Старт", "", "** Объекты - ok"}, "протокол.txt", true, "**** Старт\n\n** Объекты - ok\n"},
      {"cancelled", {"строка"}, "", false, ""},
      {"folder missing", {"строка"}, "нет/протокол.txt", false, ""},
  };
  QTemporaryDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A window of its own for each case, so that lines from an earlier case do not end up in the
    // next file.
    TFormkormil form;
    for (const QString& line : c.lines) form.AddLog(line);
    // An empty path from the chooser stands for a cancelled dialog.
    const QString path = QString(c.file).isEmpty() ? QString() : dir.filePath(c.file);
    QString suggested;
    // Takes the place of the file dialog, which would wait for a user, and keeps the name the
    // window offered.
    form.SetSaveFileChooser([&](const QString& offered) {
      suggested = offered;
      return path;
    });
    // Must exist before the click, since it is to catch the boxes the click raises.
    const MessageBoxRecorder boxes;
    form.ButtonSaveLog->click();
    // A name is offered in every case, also when the choice is then cancelled.
    EXPECT_FALSE(suggested.isEmpty());
    QFile file(path);
    EXPECT_EQ(file.exists(), c.written);
    if (c.written) {
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      EXPECT_EQ(file.readAll(), c.bytes);
    }
    // Cancelling is no failure: a box is expected only when a path was given and no file came of
    // it.
    const bool failed = !path.isEmpty() && !c.written;
    // Fatal on a mismatch, because first() below needs a message to be there.
    ASSERT_EQ(boxes.Messages().size(), failed ? 1 : 0);
    if (failed) {
      EXPECT_TRUE(boxes.Messages().first().startsWith("Не удалось сохранить протокол в файл "));
    }
  }
}

struct StampCase {
  QDateTime now;
  QString text;
  bool withDate;
  QString line;
};

void PrintTo(const StampCase& row, std::ostream* out) {
  PrintTo(row.text, out);
  *out << (row.withDate ? " + date and time" : " + time");
}

class TimeStampTest : public WindowTest, public ::testing::WithParamInterface<StampCase> {};

TEST_P(TimeStampTest, FollowsTheTextDirectly) {
  const QDateTime now = GetParam().now;
  // A fixed clock makes the stamp predictable; the time is captured by value, so the function does
  // not depend on this local.
  form_.SetClock([now] { return now; });
  if (GetParam().withDate) {
    form_.AddLogDateTime(GetParam().text);
  } else {
    form_.AddLogTime(GetParam().text);
  }
  EXPECT_EQ(form_.LogLines(), QStringList{GetParam().line});
}

const QDateTime kDecember(QDate(2026, 12, 18), QTime(14, 5, 9));
// A day and an hour of one digit: the date writes the day without a leading zero ("8 мая"), while
// the time keeps it ("09:05:09").
const QDateTime kMay(QDate(2026, 5, 8), QTime(9, 5, 9));

// The stamp is joined to the text with nothing in between, so a text that wants a space brings its
// own: "конец" gives "конец14:05:09". An empty text leaves the stamp alone on the line.
INSTANTIATE_TEST_SUITE_P(
    Window, TimeStampTest,
    ::testing::Values(
        StampCase{kDecember, "*** перенос справочников завершен ", false,
                  "*** перенос справочников завершен 14:05:09"},
        StampCase{kDecember, "конец", false, "конец14:05:09"},
        StampCase{kMay, "", false, "09:05:09"},
        StampCase{kDecember, "**** Старт ", true, "**** Старт 18 декабря 2026 14:05:09"},
        StampCase{kMay, "**** Старт ", true, "**** Старт 8 мая 2026 09:05:09"}));

// A pass begins with the gauge at nothing: it shows the pass under way.
TEST_F(WindowTest, EachPassStartsTheGaugeFromNothing) {
  form_.SetProgressMax(10);
  form_.AddProgress(10);
  ASSERT_EQ(form_.CGauge1->PercentDone(), 100);
  // Without a reset the 10 from the first pass would only be clamped to the new maximum of 4 and
  // the gauge would start the second pass full. From 0, one step of 4 shows 25 %.
  form_.SetProgressMax(4);
  EXPECT_EQ(form_.CGauge1->Progress(), 0);
  EXPECT_EQ(form_.CGauge1->MaxValue(), 4);
  form_.AddProgress(1);
  EXPECT_EQ(form_.CGauge1->PercentDone(), 25);
}

// The tab "Сверка" shows the reconciliation: its line over a row per check
// with what holds, what fails and the first keys, a note where the protocol
// tells why.
TEST_F(WindowTest, ReconciliationTabShowsEveryCheck) {
  ASSERT_EQ(form_.PageControl1->tabText(form_.PageControl1->indexOf(form_.TabSheetReconcile)), "Сверка");
  ReconcileResult result;
  // One check that holds and one with two differences, so the summary must count 1 failed check of
  // 2 and 2 differences.
  result.checks.push_back({"каждый объект BASFUND есть в BF_O", 200, 0, {}, {}});
  result.checks.push_back({"месячные сальдо BF_S", 10640, 2,
                           {"BF_S 000017 K1: Cost_end 1 150,00 ≠ 1 200,00", "BF_S 000042 K9: нет строки"}, {}});

  form_.ShowReconciliation(result);

  // The reference is kept over the second ShowReconciliation() below, which refills the same
  // sheet.
  const ReconcileSheet& sheet = *form_.TabSheetReconcile;
  EXPECT_EQ(sheet.Summary()->text(), "Сверка: нарушено проверок: 1 из 2, расхождений: 2");
  for (int column = 0; column < 4; ++column)
    EXPECT_EQ(sheet.Checks()->horizontalHeaderItem(column)->text(), ReconcileResult::Headers()[column]);
  EXPECT_FALSE(sheet.Light()->pixmap().isNull());
  // Fatal on a mismatch, because cell() dereferences the item it looks up, and a missing row has
  // none.
  ASSERT_EQ(sheet.Checks()->rowCount(), 2);
  const auto cell = [&](int row, int column) { return sheet.Checks()->item(row, column)->text(); };
  EXPECT_EQ(cell(0, 0), "каждый объект BASFUND есть в BF_O");
  // The expected text is formed by QLocale, so the digit grouping character need not be typed into
  // the test.
  EXPECT_EQ(cell(1, 1), QLocale(QLocale::Russian).toString(10640));
  EXPECT_EQ(cell(1, 2), "2");
  EXPECT_EQ(cell(1, 3), "BF_S 000017 K1: Cost_end 1 150,00 ≠ 1 200,00; BF_S 000042 K9: нет строки");

  // The note goes to the only failing check, so all the differences are now explained and the
  // summary says so. In the table the note follows the keys after the same "; " that separates
  // them.
  result.checks[1].note = "часть записей не перенесена из-за ошибок, показанных в протоколе";
  form_.ShowReconciliation(result);
  EXPECT_EQ(sheet.Summary()->text(),
            "Сверка: нарушено проверок: 1 из 2, расхождений: 2, все из-за записей, не перенесенных по ошибкам из "
            "протокола");
  EXPECT_EQ(cell(1, 3),
            "BF_S 000017 K1: Cost_end 1 150,00 ≠ 1 200,00; BF_S 000042 K9: нет строки; часть записей не перенесена "
            "из-за ошибок, показанных в протоколе");
}

TEST_F(WindowTest, ResetTargetClearsBothNames) {
  form_.DST.SetUpdateTableName("BF_O");
  form_.DST.SetKeyFieldName("ID");
  form_.SRC.SetUpdateTableName("BASFUND");
  form_.ResetTarget(&form_.DST);
  // A null table is accepted and changes nothing.
  form_.ResetTarget(nullptr);
  EXPECT_TRUE(form_.DST.UpdateTableName().isEmpty());
  EXPECT_TRUE(form_.DST.KeyFieldName().isEmpty());
  // Only the table passed in is cleared; the source keeps its name.
  EXPECT_EQ(form_.SRC.UpdateTableName(), "BASFUND");
  for (const TqorTable* table : {&form_.SRC, &form_.DST, &form_.Param}) {
    EXPECT_EQ(table->LoadMode(), TqorLoadMode::lmServer);
  }
}

// --- Command line ----------------------------------------------------------------

struct ArgumentsCase {
  // Without the program's name, which the test puts in front.
  QStringList arguments;
  bool valid;
  bool help;
  QString database;
};

void PrintTo(const ArgumentsCase& row, std::ostream* out) { PrintTo(row.arguments.join(' '), out); }

class CommandLineTest : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(CommandLineTest, ParsesTheArguments) {
  // The first element stands for the program's name, as in argv, and is not parsed as an argument.
  const CommandLine commandLine(QStringList{"kormil"} + GetParam().arguments);
  EXPECT_EQ(commandLine.Valid(), GetParam().valid) << commandLine.Error().toStdString();
  // A refusal and an error text go together: one is never given without the other.
  EXPECT_EQ(commandLine.Error().isEmpty(), GetParam().valid);
  // Refusals are told in Russian, as the rest of the help.
  if (!GetParam().valid) {
    EXPECT_TRUE(commandLine.Error().contains(QRegularExpression(QStringLiteral("[А-Яа-я]"))))
        << commandLine.Error().toStdString();
    // For refused arguments the remaining columns of the table are not compared.
    return;
  }
  EXPECT_EQ(commandLine.HelpRequested(), GetParam().help);
  EXPECT_EQ(commandLine.Database(), GetParam().database);
  EXPECT_EQ(commandLine.HasDatabase(), !GetParam().database.isEmpty());
}

// The value may follow as the next argument or after "=". A missing or empty value, the option
// given twice, an unknown option and a bare argument are each refused.
INSTANTIATE_TEST_SUITE_P(
    Window, CommandLineTest,
    ::testing::Values(ArgumentsCase{{}, true, false, ""},
                      ArgumentsCase{{"--database", "/tmp/of.db"}, true, false, "/tmp/of.db"},
                      ArgumentsCase{{"--database=postgresql://u@h:5432/of"}, true, false,
                                    "postgresql://u@h:5432/of"},
                      ArgumentsCase{{"--help"}, true, true, ""},
                      ArgumentsCase{{"-h"}, true, true, ""},
                      ArgumentsCase{{"--database"}, false, false, ""},
                      ArgumentsCase{{"--database="}, false, false, ""},
                      ArgumentsCase{{"--database", "a.db", "--database", "b.db"}, false, false, ""},
                      ArgumentsCase{{"--bogus"}, false, false, ""},
                      ArgumentsCase{{"a.db"}, false, false, ""},
                      ArgumentsCase{{"-x"}, false, false, ""},
                      ArgumentsCase{{"--version"}, true, false, ""}));

TEST(CommandLineVersionTest, NamesTheProgramAndItsVersion) {
  EXPECT_TRUE(CommandLine({"kormil", "--version"}).VersionRequested());
  EXPECT_FALSE(CommandLine({"kormil"}).VersionRequested());
  // Anchored at both ends, so the text must be just the name, three numbers with dots between
  // them, and the closing line break.
  EXPECT_TRUE(CommandLine::Version().contains(QRegularExpression(QStringLiteral("^kormil \\d+\\.\\d+\\.\\d+\n$"))))
      << CommandLine::Version().toStdString();
}

// --- Qt's own texts ---------------------------------------------------------------

// The buttons of a box, and of the file dialog, as Qt names them now.
QStringList ButtonTexts() {
  const QMessageBox box(QMessageBox::Critical, QStringLiteral("t"), QStringLiteral("x"),
                        QMessageBox::Ok | QMessageBox::Cancel);
  QFileDialog dialog;
  // A native dialog belongs to the platform and has no Qt buttons to find; with this option Qt
  // builds its own widgets.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  const auto* buttons = dialog.findChild<QDialogButtonBox*>();
  // Should the Open button be missing, a marker text is returned in its place, so the comparison
  // fails with a readable message and no null pointer is followed.
  return {box.button(QMessageBox::Cancel)->text(),
          buttons != nullptr && buttons->button(QDialogButtonBox::Open) != nullptr
              ? buttons->button(QDialogButtonBox::Open)->text()
              : QStringLiteral("<no Open button>")};
}

TEST(QtTranslationsTest, TheStandardButtonsAndTheFileDialogSpeakRussian) {
  // The Russian texts come from Qt's own translation file, which may not be installed. On CI its
  // absence is a failure; elsewhere the test is skipped.
  if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_ru.qm"))) {
    if (qEnvironmentVariable("CI") == QLatin1String("true")) FAIL() << "qt6-translations-l10n is not installed";
    GTEST_SKIP() << "qt6-translations-l10n is not installed";
  }
  QTranslator* translator = InstallQtTranslations(*QCoreApplication::instance());
  ASSERT_NE(translator, nullptr);
  // Runs on every way out of the test. A translator left installed would stay with the application
  // and turn the English texts expected by the next test into Russian; it is taken out before it
  // is deleted.
  const auto removed = qScopeGuard([translator] {
    QCoreApplication::removeTranslator(translator);
    delete translator;
  });
  // The ampersand marks the shortcut letter and is part of the text. The extra parentheses keep
  // the macro from splitting the list at its comma.
  EXPECT_EQ(ButtonTexts(), (QStringList{"Отмена", "&Открыть"}));
}

// Without the translations the program runs on with Qt's English texts.
TEST(QtTranslationsTest, WithoutTheTranslationsQtKeepsItsEnglishTexts) {
  // A new temporary folder holds no translation file, so there is nothing to load and no
  // translator is returned.
  const QTemporaryDir empty;
  EXPECT_EQ(InstallQtTranslations(*QCoreApplication::instance(), empty.path()), nullptr);
  EXPECT_EQ(ButtonTexts(), (QStringList{"Cancel", "&Open"}));
}

}  // namespace
