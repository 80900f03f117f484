#include "app/Kormilm2.h"

#include "app/ReconcileSheet.h"

#include "app/widgets/Anchors.h"
#include "app/widgets/StatusPictures.h"
#include "app/widgets/TCGauge.h"
#include "app/widgets/TStatusBar.h"
#include "data/MessageBox.h"
#include "data/qor/TqorDatabase.h"
#include "transfer/ExecuteCommand.h"
#include "transfer/Kormilc2.h"
#include "transfer/OutcomeSentence.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <limits>

TFormkormil* Formkormil = nullptr;

namespace {

// The layout, in pixels: the window's client area, and each control's place
// on its parent (left, top, width, height).
constexpr QPoint kWindowPosition(192, 107);
constexpr QSize kClientSize(533, 341);
constexpr QRect kPageControl1Rect(10, 10, 511, 291);
constexpr QRect kGroupMoveRect(10, 10, 221, 121);
constexpr QRect kCheckInfoRect(10, 30, 111, 17);
constexpr QRect kCheckObjsRect(10, 60, 111, 17);
constexpr QRect kCheckNoOutRect(240, 20, 251, 17);
constexpr QRect kCheckStopErrRect(20, 170, 271, 17);
constexpr QRect kCheckLogRect(20, 200, 131, 17);
constexpr QRect kCheckCloseRect(20, 240, 251, 17);
// The options of a command's safety, in the free column under CheckNoOut.
constexpr QRect kCheckAtomicRect(240, 50, 251, 17);
constexpr QRect kCheckDryRunRect(240, 80, 251, 17);
constexpr QRect kCheckBackupRect(240, 110, 251, 17);
constexpr QRect kButtonDORect(420, 230, 75, 25);
// "Прервать", to the left of "Выполнить".
constexpr QRect kButtonStopRect(340, 230, 75, 25);
constexpr QRect kPageControl2Rect(10, 10, 289, 241);
constexpr QRect kTableBarRects[] = {{10, 20, 231, 19}, {10, 50, 231, 19}, {10, 80, 231, 19}};
constexpr QRect kCGauge1Rect(330, 30, 100, 100);
constexpr QRect kLabelProgressRect(300, 140, 190, 90);
// The progress line repaints at most this often.
constexpr int kProgressLineMs = 50;
// The rows a running command has done reach the widgets at most this often.
constexpr int kProgressTakenMs = 30;
// The memo leaves room at its foot for the save button and the name of the
// protocol's file.
constexpr QRect kMemoLOGRect(10, 10, 481, 211);
constexpr QRect kButtonSaveLogRect(10, 226, 151, 25);
constexpr QRect kLabelLogFileRect(170, 226, 321, 25);
constexpr int kStatusBar1Height = 40;
constexpr int kStatusBar1PictureWidth = 50;
constexpr int kTableBarPictureWidth = 20;

constexpr Qt::Edges kLeftTopBottom = Qt::LeftEdge | Qt::TopEdge | Qt::BottomEdge;
constexpr Qt::Edges kAllEdges = kLeftTopBottom | Qt::RightEdge;

// Marks the first block of the protocol as a line of its own, so that an
// empty first line can be told from an empty protocol.
constexpr int kLineState = 1;

// The command status texts.
const QString kWaiting = QStringLiteral("Ожидание команды");
const QString kRunning = QStringLiteral("Выполнение команды");
const QString kFailed = QStringLiteral("Ошибка выполнения команды");
const QString kStopQuestion = QStringLiteral("Прервать перенос? Изменения текущей таблицы будут отменены.");

// The family is the system's, while the size is fixed at 8 points to suit places given in pixels.
// Widths still differ between systems, which FitCaption and BuildLogSheet make up for.
QFont WindowFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(8);
  return font;
}

// The parent owns the box, and the place is in the parent's coordinates.
QCheckBox* MakeCheckBox(QWidget* parent, const QRect& place, const QString& caption, bool checked) {
  auto* box = new QCheckBox(caption, parent);
  box->setGeometry(place);
  box->setChecked(checked);
  return box;
}

// The window's font may be wider than the one the places were measured for:
// a box whose caption does not fit grows to the right instead of cutting it.
void FitCaption(QCheckBox* box) {
  // The hint depends on the font, so the font must be set before this is called. A box 111 pixels
  // wide that needs 130 becomes 130; one that needs 90 stays at 111.
  const int needed = box->sizeHint().width();
  if (needed > box->width()) box->resize(needed, box->height());
}

// Hiding keeps the page in the control, so its position among the tabs and its contents survive
// until it is shown again. The page must have been added before.
void SetTabShown(QTabWidget* pages, QWidget* sheet, bool shown) {
  pages->setTabVisible(pages->indexOf(sheet), shown);
}

// Changes a box without telling anyone, its own click handler included.
void SetCheckedQuietly(QCheckBox* box, bool checked) {
  const QSignalBlocker blocker(box);
  box->setChecked(checked);
}

}  // namespace

TFormkormil::TFormkormil(QWidget* parent)
    : TForm_Template1(parent),
      RequiredPatch(ExecuteCommand::RequiredPatch()),
      PageControl1(new QTabWidget(this)),
      TabSheetParam(new QWidget(PageControl1)),
      GroupMove(new QGroupBox(QStringLiteral("Провести перенос"), TabSheetParam)),
      CheckInfo(MakeCheckBox(GroupMove, kCheckInfoRect, QStringLiteral("справочников"), true)),
      CheckObjs(MakeCheckBox(GroupMove, kCheckObjsRect, QStringLiteral("картотеки"), false)),
      CheckNoOut(MakeCheckBox(TabSheetParam, kCheckNoOutRect,
                              QStringLiteral("Не переносить выбывшие объекты"), false)),
      CheckStopErr(MakeCheckBox(TabSheetParam, kCheckStopErrRect,
                                QStringLiteral("Прервать процесс при возникновении ошибки"), true)),
      CheckLog(MakeCheckBox(TabSheetParam, kCheckLogRect, QStringLiteral("Вести протокол"), false)),
      CheckClose(MakeCheckBox(TabSheetParam, kCheckCloseRect,
                              QStringLiteral("Закрыть окно по завершению процесса"), false)),
      CheckAtomic(MakeCheckBox(TabSheetParam, kCheckAtomicRect,
                               QStringLiteral("Перенести всё одной транзакцией"), false)),
      CheckDryRun(MakeCheckBox(TabSheetParam, kCheckDryRunRect, QStringLiteral("Проверить без записи"), false)),
      CheckBackup(MakeCheckBox(TabSheetParam, kCheckBackupRect, QStringLiteral("Сделать резервную копию"), true)),
      ButtonDO(new QPushButton(QStringLiteral("Выполнить"), TabSheetParam)),
      ButtonStop(new QPushButton(QStringLiteral("Прервать"), TabSheetParam)),
      TabSheetProgress(new QWidget(PageControl1)),
      PageControl2(new QTabWidget(TabSheetProgress)),
      TabSheetInfo(new QWidget(PageControl2)),
      StatusBar13(new TStatusBar(kTableBarPictureWidth, TabSheetInfo)),
      StatusBar11(new TStatusBar(kTableBarPictureWidth, TabSheetInfo)),
      StatusBar12(new TStatusBar(kTableBarPictureWidth, TabSheetInfo)),
      TabSheetObjs(new QWidget(PageControl2)),
      StatusBar21(new TStatusBar(kTableBarPictureWidth, TabSheetObjs)),
      StatusBar22(new TStatusBar(kTableBarPictureWidth, TabSheetObjs)),
      StatusBar24(new TStatusBar(kTableBarPictureWidth, TabSheetObjs)),
      CGauge1(new TCGauge(TabSheetProgress)),
      LabelProgress(new QLabel(TabSheetProgress)),
      TabSheetLOG(new QWidget(PageControl1)),
      MemoLOG(new QPlainTextEdit(TabSheetLOG)),
      ButtonSaveLog(new QPushButton(QStringLiteral("Сохранить протокол…"), TabSheetLOG)),
      LabelLogFile(new QLabel(TabSheetLOG)),
      TabSheetReconcile(new ReconcileSheet(PageControl1)),
      StatusBar1(new TStatusBar(kStatusBar1PictureWidth, this)),
      ImageList1(StatusPictures::TrafficLights()),
      ImageList2(StatusPictures::Lamps()),
      relay_(*this) {
  for (TqorTable* table : {&SRC, &DST, &Param}) table->SetLoadMode(TqorLoadMode::lmServer);
  setFont(WindowFont());
  for (QCheckBox* box :
       {CheckInfo, CheckObjs, CheckNoOut, CheckStopErr, CheckLog, CheckClose, CheckAtomic, CheckDryRun, CheckBackup}) {
    FitCaption(box);
  }
  move(kWindowPosition);
  resize(kClientSize);
  setMinimumSize(kClientSize);

  BuildParamSheet();
  BuildProgressSheet();
  BuildLogSheet();
  BuildCommandStatusBar();
  PlaceAnchored();

  setWindowTitle(ApplicationTitle());
  StatusBar1->SetPanelText(1, kWaiting);
  PageControl1->setCurrentWidget(TabSheetParam);
  PageControl2->setCurrentWidget(TabSheetInfo);
}

void TFormkormil::BuildParamSheet() {
  PageControl1->addTab(TabSheetParam, QStringLiteral("Параметры"));
  GroupMove->setGeometry(kGroupMoveRect);
  connect(CheckInfo, &QCheckBox::clicked, this, &TFormkormil::CheckInfoClick);
  connect(CheckObjs, &QCheckBox::clicked, this, &TFormkormil::CheckObjsClick);
  connect(ButtonDO, &QPushButton::clicked, this, &TFormkormil::ButtonDOClicked);
  ButtonStop->setEnabled(false);
  connect(ButtonStop, &QPushButton::clicked, this, &TFormkormil::ButtonStopClick);
  progressTimer_.setInterval(kProgressTakenMs);
  connect(&progressTimer_, &QTimer::timeout, this, [this] { relay_.Deliver(true); });
}

TFormkormil::~TFormkormil() {
  if (!commandRunning_) return;
  relay_.RequestStop();
  WaitForTheEnd();
}

void TFormkormil::WaitForTheEnd() {
  QEventLoop loop;
  connect(this, &TFormkormil::CommandEnded, &loop, &QEventLoop::quit);
  while (commandRunning_) loop.exec();
}

void TFormkormil::BuildProgressSheet() {
  PageControl1->addTab(TabSheetProgress, QStringLiteral("Процесс"));
  PageControl2->addTab(TabSheetInfo, QStringLiteral("Справочники"));
  // The pairs of bar and step here must match StepBar, through which lamps and captions find their
  // bar. The numbers in the names do not follow the order on the page: 13 is on top.
  BuildTableStatusBar(StatusBar13, kTableBarRects[0], StepCaptionOf(TransferStep::Objects));
  BuildTableStatusBar(StatusBar11, kTableBarRects[1], StepCaptionOf(TransferStep::Norms));
  BuildTableStatusBar(StatusBar12, kTableBarRects[2], StepCaptionOf(TransferStep::Classification));
  PageControl2->addTab(TabSheetObjs, QStringLiteral("Картотека"));
  BuildTableStatusBar(StatusBar21, kTableBarRects[0], StepCaptionOf(TransferStep::Locations));
  BuildTableStatusBar(StatusBar22, kTableBarRects[1], StepCaptionOf(TransferStep::NormHistory));
  BuildTableStatusBar(StatusBar24, kTableBarRects[2], StepCaptionOf(TransferStep::Balances));
  // Hidden because the card file starts unticked; from then on the two click handlers keep tabs
  // and ticks together.
  SetTabShown(PageControl2, TabSheetObjs, false);
  CGauge1->setGeometry(kCGauge1Rect);
  LabelProgress->setGeometry(kLabelProgressRect);
  LabelProgress->setWordWrap(true);
  LabelProgress->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
}

// One drawing method serves the bars of all six steps: it is handed the bar being drawn and takes
// the picture number from its tag. Panel 1 holds the caption, which StepCaption reads back.
void TFormkormil::BuildTableStatusBar(TStatusBar* bar, const QRect& place, const QString& caption) {
  bar->setGeometry(place);
  bar->SetPanelText(1, caption);
  bar->SetOnDrawPanel([this](TStatusBar* drawn, int panel, const QRect& rect) {
    StatusBar312DrawPanel(drawn, panel, rect);
  });
}

void TFormkormil::BuildLogSheet() {
  PageControl1->addTab(TabSheetLOG, QStringLiteral("Протокол"));
  PageControl1->addTab(TabSheetReconcile, QStringLiteral("Сверка"));
  MemoLOG->setReadOnly(true);
  MemoLOG->setLineWrapMode(QPlainTextEdit::NoWrap);
  MemoLOG->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  MemoLOG->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  MemoLOG->document()->setUndoRedoEnabled(false);
  // The protocol's tables (the report's, the reconciliation's) are aligned
  // by blanks: a font whose letters are all of one width keeps them so.
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setStyleHint(QFont::Monospace);
  MemoLOG->setFont(fixed);
  ButtonSaveLog->setGeometry(kButtonSaveLogRect);
  // A font wider than the one the place was measured for widens the button
  // and moves the label along.
  const int buttonGrowth = std::max(0, ButtonSaveLog->sizeHint().width() - kButtonSaveLogRect.width());
  ButtonSaveLog->resize(kButtonSaveLogRect.width() + buttonGrowth, kButtonSaveLogRect.height());
  LabelLogFile->setGeometry(kLabelLogFileRect.adjusted(buttonGrowth, 0, 0, 0));
  LabelLogFile->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  LabelLogFile->setTextInteractionFlags(Qt::TextSelectableByMouse);
  connect(ButtonSaveLog, &QPushButton::clicked, this, &TFormkormil::ButtonSaveLogClick);
}

void TFormkormil::BuildCommandStatusBar() {
  StatusBar1->SetOnDrawPanel([this](TStatusBar* drawn, int panel, const QRect& rect) {
    StatusBar1DrawPanel(drawn, panel, rect);
  });
}

void TFormkormil::resizeEvent(QResizeEvent* event) {
  TForm_Template1::resizeEvent(event);
  PlaceAnchored();
}

// The page controls, the memo, the closing option and the button follow the
// window's bottom edge; the outer page control, the memo and the buttons
// also its right edge, so that a wider window gives the protocol and the
// reconciliation's table their room. The command status bar stays docked
// at the bottom.
void TFormkormil::PlaceAnchored() {
  const QSize windowGrowth = size() - kClientSize;
  PageControl1->setGeometry(AnchoredRect(kPageControl1Rect, kAllEdges, windowGrowth));
  const QSize sheetGrowth = PageControl1->size() - kPageControl1Rect.size();
  const Qt::Edges leftBottom = Qt::LeftEdge | Qt::BottomEdge;
  CheckClose->move(AnchoredRect(kCheckCloseRect, leftBottom, sheetGrowth).topLeft());
  ButtonDO->setGeometry(AnchoredRect(kButtonDORect, Qt::RightEdge | Qt::BottomEdge, sheetGrowth));
  ButtonStop->setGeometry(AnchoredRect(kButtonStopRect, Qt::RightEdge | Qt::BottomEdge, sheetGrowth));
  PageControl2->setGeometry(AnchoredRect(kPageControl2Rect, kLeftTopBottom, sheetGrowth));
  MemoLOG->setGeometry(AnchoredRect(kMemoLOGRect, kAllEdges, sheetGrowth));
  ButtonSaveLog->move(AnchoredRect(kButtonSaveLogRect, leftBottom, sheetGrowth).topLeft());
  const QRect label = AnchoredRect(kLabelLogFileRect, Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge, sheetGrowth);
  const int buttonGrowth = ButtonSaveLog->width() - kButtonSaveLogRect.width();
  LabelLogFile->setGeometry(label.adjusted(buttonGrowth, 0, 0, 0));
  ElideLogFileLabel();
  StatusBar1->setGeometry(0, height() - kStatusBar1Height, width(), kStatusBar1Height);
}

// The tag is the picture number that StatusBar1DrawPanel draws, the text goes into panel 1.
void TFormkormil::ShowCommandStatus(int image, const QString& text) {
  StatusBar1->SetTag(image);
  StatusBar1->SetPanelText(1, text);
}

void TFormkormil::ShowTableStatus(int image, TStatusBar* bar) {
  if (bar == nullptr) return;
  bar->SetTag(image);
  bar->Refresh();
}

// A text document has at least one block even when empty, so the block count alone cannot tell no
// lines from one empty line. After AddLog("") on a fresh memo there is one block without text, and
// only its state, set to kLineState, makes the answer true.
bool TFormkormil::HasLogLines() const {
  const QTextDocument* document = MemoLOG->document();
  const QTextBlock first = document->firstBlock();
  return document->blockCount() > 1 || !first.text().isEmpty() || first.userState() == kLineState;
}

void TFormkormil::DisplayLog(const QString& text) {
  QTextDocument* document = MemoLOG->document();
  QTextCursor cursor(document);
  cursor.movePosition(QTextCursor::End);
  if (HasLogLines()) cursor.insertBlock();
  cursor.insertText(text);
  document->firstBlock().setUserState(kLineState);
  MemoLOG->moveCursor(QTextCursor::End);
  MemoLOG->ensureCursorVisible();
  // The last line is in sight from its start: the end of a long one would
  // leave the others' beginnings out of view.
  MemoLOG->horizontalScrollBar()->setValue(MemoLOG->horizontalScrollBar()->minimum());
}

void TFormkormil::DisplayAppended(const QString& key, const QString& suffix) {
  if (!HasLogLines()) return;
  for (QTextBlock block = MemoLOG->document()->firstBlock(); block.isValid(); block = block.next()) {
    if (block.text().compare(key, Qt::CaseInsensitive) != 0) continue;
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::EndOfBlock);
    cursor.insertText(suffix);
    return;
  }
}

QStringList TFormkormil::LogLines() const {
  QStringList lines;
  // An empty memo gives an empty list here; the loop alone would return one empty string for its
  // only block.
  if (!HasLogLines()) return lines;
  for (QTextBlock block = MemoLOG->document()->firstBlock(); block.isValid(); block = block.next()) {
    lines.append(block.text());
  }
  return lines;
}


TransferOptions TFormkormil::Options() const {
  // Set for the length of a command by ButtonDOClick; the boxes are read only outside of one.
  if (running_) return *running_;
  TransferOptions options;
  options.reference = CheckInfo->isChecked();
  options.cardFile = CheckObjs->isChecked();
  options.skipRetired = CheckNoOut->isChecked();
  options.stopOnError = CheckStopErr->isChecked();
  options.protocol = CheckLog->isChecked();
  // The window has no box for rows already in the new tables, so the value is fixed; a batch run
  // picks Refuse, Replace or Append from its arguments.
  options.heldRows = HeldRows::Ask;
  options.atomic = CheckAtomic->isChecked();
  options.dryRun = CheckDryRun->isChecked();
  options.backup = CheckBackup->isChecked();
  return options;
}

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a step is added. The return after it covers values outside the enumeration.
TStatusBar* TFormkormil::StepBar(TransferStep step) const {
  switch (step) {
    case TransferStep::Objects: return StatusBar13;
    case TransferStep::Norms: return StatusBar11;
    case TransferStep::Classification: return StatusBar12;
    case TransferStep::Locations: return StatusBar21;
    case TransferStep::NormHistory: return StatusBar22;
    case TransferStep::Balances: return StatusBar24;
  }
  return StatusBar13;
}

// The bars were filled from StepCaptionOf, the function the console host calls directly, so both
// hosts give a step the same name.
QString TFormkormil::StepCaption(TransferStep step) const { return StepBar(step)->PanelText(1); }

void TFormkormil::ShowStepLamp(TransferStep step, StepLamp lamp) {
  // Picture 1 stands for success, picture 2 for every other lamp value.
  ShowTableStatus(lamp == StepLamp::Succeeded ? 1 : 2, StepBar(step));
}

// Each pass starts its share from nothing: the gauge shows how far the pass
// under way has come, not a sum of passes that stands at 100% after the
// first.
void TFormkormil::SetProgressMax(int rows) {
  // The old count goes back to the minimum before the maximum changes, so it is not measured
  // against the new pass.
  CGauge1->SetProgress(CGauge1->MinValue());
  CGauge1->SetMaxValue(rows);
  progressLine_.BeginPass(static_cast<uint64_t>(std::max(rows, 0)));
  ShowProgressLine(true);
}

void TFormkormil::AddProgress(int rows) {
  // The gauge takes every count, while the text line is drawn only when AddDone asks for it and
  // its interval has passed.
  CGauge1->AddProgress(rows);
  if (progressLine_.AddDone(static_cast<uint64_t>(std::max(rows, 0)))) ShowProgressLine(false);
}

// The gauge shows the share of the phase under way: of a pass, the rows
// walked; of a save, the rows stored. A load, whose rows are not known
// ahead, is told by the line under it while the gauge stands at nothing
// rather than at the end of the step before; a save starts its share when
// the engine tells how many rows it stores.
void TFormkormil::BeginPhase(ProgressPhase phase, TransferStep step, const QString& table) {
  if (phase == ProgressPhase::Loading) CGauge1->SetProgress(CGauge1->MinValue());
  progressLine_.Begin(phase, step, table);
  ShowProgressLine(true);
}

void TFormkormil::PhaseProgress(uint64_t rows, uint64_t total) {
  // A total of 0 means the number of rows is not known; the gauge then stays where BeginPhase left
  // it, and the line alone tells the count.
  if (total != 0) {
    const auto limit = static_cast<uint64_t>(std::numeric_limits<int>::max());
    // The gauge works with int, so larger counts are cut to its limit: a total of 5000000000
    // becomes 2147483647. The maximum is set first so that the new count is measured against it.
    CGauge1->SetMaxValue(static_cast<int>(std::min(total, limit)));
    CGauge1->SetProgress(static_cast<int>(std::min(rows, limit)));
  }
  progressLine_.SetDone(rows, total);
  ShowProgressLine(total != 0 && rows == total);  // the end of a save is shown as it is
}

void TFormkormil::SortingBegins(uint64_t rows) {
  // Sorting is told by the line only; the gauge keeps its share.
  progressLine_.BeginSort(rows);
  ShowProgressLine(true);
}

void TFormkormil::SortingEnds() {
  progressLine_.EndSort();
  ShowProgressLine(true);
}

void TFormkormil::WaitingBegins(const QString& waitingFor) {
  progressLine_.BeginWait(waitingFor);
  ShowProgressLine(true);
}

// Before any phase began, the line had nothing to tell but the wait.
void TFormkormil::WaitingEnds() {
  progressLine_.EndWait();
  if (progressLine_.Begun()) {
    ShowProgressLine(true);
    return;
  }
  LabelProgress->clear();
}

void TFormkormil::ShowDoing(const QString& doing) { LabelProgress->setText(doing); }

// The window's events go on during a command: the label repaints with them.
void TFormkormil::ShowProgressLine(bool now) {
  if (!progressLine_.Due(now ? 0 : kProgressLineMs)) return;
  LabelProgress->setText(progressLine_.Text());
}

void TFormkormil::SetSaveFileChooser(SaveFileChooser chooser) { saveFileChooser_ = std::move(chooser); }

void TFormkormil::ButtonSaveLogClick() {
  // While a command runs, its protocol file is the engine thread's: the
  // folder is that of the file the last command kept.
  const QString kept = commandRunning_ ? lastCommand_.protocolFile : protocolFile_.Path();
  const QString folder = kept.isEmpty() ? QDir::homePath() : QFileInfo(kept).absolutePath();
  const QString suggested = QDir(folder).filePath(QStringLiteral("протокол.txt"));
  const QString path = saveFileChooser_ ? saveFileChooser_(suggested)
                                        : QFileDialog::getSaveFileName(
                                              this, QStringLiteral("Сохранить протокол"), suggested,
                                              QStringLiteral("Текстовые файлы (*.txt *.log);;Все файлы (*)"));
  if (path.isEmpty()) return;
  const QStringList lines = LogLines();
  QSaveFile file(path);
  if (file.open(QIODevice::WriteOnly)) {
    if (!lines.isEmpty()) file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    if (file.commit()) return;
  }
  ShowMessageBox(QStringLiteral("Не удалось сохранить протокол в файл %1:\n%2")
                     .arg(QDir::toNativeSeparators(path), file.errorString()),
                 ApplicationTitle(), kMbIconStop);
}

void TFormkormil::ShowProtocolFile() {
  // A command that kept no file leaves the label with the name it had.
  if (lastCommand_.protocolFile.isEmpty()) return;
  // The full text is stored because the label may show it shortened; the tooltip carries it whole,
  // with the problem added if there was one.
  logFileText_ = QStringLiteral("Протокол: ") + QDir::toNativeSeparators(lastCommand_.protocolFile);
  QString tip = logFileText_;
  if (!lastCommand_.protocolProblem.isEmpty())
    tip += QStringLiteral("\nзаписан не полностью: ") + lastCommand_.protocolProblem;
  LabelLogFile->setToolTip(tip);
  ElideLogFileLabel();
}

void TFormkormil::ElideLogFileLabel() {
  // Cut afresh from logFileText_ rather than from what the label shows, so a wider window brings
  // the path back. Cutting in the middle keeps the beginning and the file name readable.
  LabelLogFile->setText(LabelLogFile->fontMetrics().elidedText(logFileText_, Qt::ElideMiddle, LabelLogFile->width()));
}

// The card file is never chosen without the reference books: unticking these
// unticks it too. The other box is changed without running its handler.
void TFormkormil::CheckInfoClick() {
  // The box already has its new state when clicked arrives, so this asks whether it has just been
  // ticked.
  if (CheckInfo->isChecked()) {
    SetTabShown(PageControl2, TabSheetInfo, true);
    return;
  }
  SetTabShown(PageControl2, TabSheetInfo, false);
  if (CheckObjs->isChecked()) {
    SetCheckedQuietly(CheckObjs, false);
    // The box was changed without its handler, so its page has to be hidden here as well.
    SetTabShown(PageControl2, TabSheetObjs, false);
  }
}

// Ticking the card file ticks the reference books too.
void TFormkormil::CheckObjsClick() {
  // Unticking the card file leaves the reference books as they are. By clicks the two boxes can
  // therefore be both off, reference books alone, or both on.
  if (!CheckObjs->isChecked()) {
    SetTabShown(PageControl2, TabSheetObjs, false);
    return;
  }
  SetTabShown(PageControl2, TabSheetObjs, true);
  if (!CheckInfo->isChecked()) {
    SetCheckedQuietly(CheckInfo, true);
    SetTabShown(PageControl2, TabSheetInfo, true);
  }
}

void TFormkormil::StatusBar1DrawPanel(TStatusBar* bar, int /*panel*/, const QRect& rect) {
  if (bar == nullptr || bar->Canvas() == nullptr) return;
  // The tag holds the number ShowCommandLight chose.
  ImageList1.Draw(*bar->Canvas(), rect.left() + 7, rect.top() + 2, bar->Tag());
}

void TFormkormil::StatusBar312DrawPanel(TStatusBar* bar, int /*panel*/, const QRect& rect) {
  if (bar == nullptr || bar->Canvas() == nullptr) return;
  ImageList2.Draw(*bar->Canvas(), rect.left(), rect.top(), bar->Tag());
}

// ---------------------------------------------------------------- Execute

void TFormkormil::ButtonDOClick() {
  StartCommand(false);
  WaitForTheEnd();
}

void TFormkormil::ButtonDOClicked() { StartCommand(true); }

// The boxes may change while the command runs (its own coupling of the
// choices, say): the transfers go by what they were at its start. The
// command's connection is the program's (qorDB) as it is now.
void TFormkormil::StartCommand(bool clicked) {
  if (commandRunning_) return;
  running_ = Options();
  relay_.Begin(*running_);
  commandRunning_ = true;
  LockOptions(true);
  UpdateCommandButtons();
  progressTimer_.start();
  TqorDatabase* const database = qorDB;
  engine_.Post([this, database, clicked] {
    const CommandOutcome outcome = RunOnTheEngine(database);
    // After everything the command told.
    QMetaObject::invokeMethod(
        this,
        [this, outcome, clicked] {
          relay_.Deliver(true);
          EndCommand(outcome, clicked);
        },
        Qt::QueuedConnection);
  });
}

// The command tells its own failures; whatever else went wrong (memory ran
// out before it began, say) still ends it, broken off.
CommandOutcome TFormkormil::RunOnTheEngine(TqorDatabase* database) {
  try {
    if (database != nullptr) {
      CkormilCommander commander(*database);
      return ExecuteCommand(relay_, *database).Run(commander);
    }
    CkormilCommander commander;  // no connection: the command says so and ends
    return ExecuteCommand(relay_).Run(commander);
  } catch (...) {
    CommandOutcome broken;
    broken.broken = true;
    return broken;
  }
}

void TFormkormil::EndCommand(const CommandOutcome& outcome, bool clicked) {
  progressTimer_.stop();
  lastCommand_ = outcome;
  running_.reset();
  ShowProtocolFile();
  ShowDatabaseInTitle();  // a file chosen by the command
  ShowEnding();
  ButtonStop->setEnabled(false);
  if (clicked) ShowReasonsOfFailure();
  commandRunning_ = false;
  LockOptions(false);
  UpdateCommandButtons();
  emit CommandEnded();
  if (!closeAfterCommand_) return;
  closeAfterCommand_ = false;
  close();
}

void TFormkormil::ShowEnding() {
  if (!lastCommand_.ran) return;
  const QString sentence = OutcomeSentence(lastCommand_);
  if (!sentence.isEmpty()) {
    LabelProgress->setText(sentence);
    LabelProgress->setToolTip(sentence);
  }
  // The copy taken before writing, whatever the protocol option (which
  // names it too).
  const QString copy = lastCommand_.backup.isEmpty()
                           ? QString()
                           : QStringLiteral("Резервная копия: ") + QDir::toNativeSeparators(lastCommand_.backup);
  PageControl1->setTabToolTip(PageControl1->indexOf(TabSheetProgress), copy);
}

void TFormkormil::ShowDatabaseInTitle() {
  setWindowTitle(TitleFor(qorDB != nullptr ? qorDB->Engine() : nullptr));
}

QString TFormkormil::TitleFor(const TqorEngine* engine) {
  if (engine == nullptr) return ApplicationTitle();
  return ApplicationTitle() + QStringLiteral(" — ") + engine->DatabaseTitle();
}

// After the command's own boxes, the database's reasons that none of them
// named: of a transfer that failed, or of a command refused before its
// transfers (the patch check, Param that would not open).
void TFormkormil::ShowReasonsOfFailure() {
  if (lastCommand_.failureReasons.isEmpty()) return;
  const bool failedTransfer = lastCommand_.ran && lastCommand_.error != teNoError;
  if (lastCommand_.ran && !failedTransfer) return;
  QString text = (failedTransfer ? QStringLiteral("Перенос завершен с ошибкой: ") +
                                       TransferErrorClause(lastCommand_.error) + QStringLiteral("\n\nПричина:\n")
                                 : QStringLiteral("Перенос не начат.\n\nПричина:\n")) +
                 lastCommand_.failureReasons.join(QLatin1Char('\n'));
  if (lastCommand_.reasonsNotKept > 0) text += QStringLiteral("\nи еще причин: %1").arg(lastCommand_.reasonsNotKept);
  if (!lastCommand_.repeatAdvice.isEmpty()) text += QStringLiteral("\n\n") + lastCommand_.repeatAdvice;
  ShowMessageBox(text, ApplicationTitle(), kMbIconStop);
}

// The options are read once, at the command's start.
void TFormkormil::LockOptions(bool locked) {
  const std::initializer_list<QWidget*> options = {GroupMove,   CheckNoOut,  CheckStopErr, CheckLog,
                                                    CheckClose,  CheckAtomic, CheckDryRun,  CheckBackup};
  for (QWidget* option : options) option->setEnabled(!locked);
}

void TFormkormil::UpdateCommandButtons() {
  ButtonDO->setEnabled(!commandRunning_ && !executeSpent_);
  ButtonStop->setEnabled(commandRunning_);
}

void TFormkormil::ButtonStopClick() { AskToStop(); }

bool TFormkormil::AskToStop() {
  if (stopQuestionOpen_) return false;  // asked already: the box is open
  stopQuestionOpen_ = true;
  const auto asked = qScopeGuard([this] { stopQuestionOpen_ = false; });
  const bool stop = Ask(kStopQuestion, ApplicationTitle(), kMbYesNo | kMbIconQuestion) == kIdYes;
  if (stop && commandRunning_) relay_.RequestStop();
  return stop;
}

void TFormkormil::closeEvent(QCloseEvent* event) {
  if (!commandRunning_) {
    TForm_Template1::closeEvent(event);
    return;
  }
  event->ignore();
  if (!AskToStop()) return;
  // The command may have ended while the question was open.
  if (commandRunning_)
    closeAfterCommand_ = true;
  else
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void TFormkormil::ShowCommandLight(CommandLight light, const QString& text) {
  // The numbers index the pictures of ImageList1: 0 waiting, 1 running, 2 for anything else.
  ShowCommandStatus(light == CommandLight::Waiting ? 0 : light == CommandLight::Running ? 1 : 2, text);
  StatusBar1->Refresh();
}

void TFormkormil::CommandStarted() {
  executeSpent_ = true;  // one command per start of the program
  UpdateCommandButtons();
  PageControl1->setCurrentWidget(TabSheetProgress);
}

void TFormkormil::RunStarted(TransferRun run) {
  PageControl2->setCurrentWidget(run == TransferRun::Reference ? TabSheetInfo : TabSheetObjs);
}

void TFormkormil::ShowReconciliation(const ReconcileResult& result) { TabSheetReconcile->Show(result); }

// A database left as it was may be transferred with the same window.
void TFormkormil::CommandUndone() {
  executeSpent_ = false;
  UpdateCommandButtons();
}

// Ticked, "Закрыть окно по завершению процесса" closes the window once the
// command has ended.
void TFormkormil::CommandSucceeded() {
  if (!CheckClose->isChecked()) return;
  if (commandRunning_)
    closeAfterCommand_ = true;
  else
    close();
}
