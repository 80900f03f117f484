#pragma once

#include "app/widgets/TImageList.h"
#include "data/T1.h"
#include "data/qor/TqorTable.h"
#include "transfer/ExecuteCommand.h"
#include "transfer/ProgressLine.h"
#include "transfer/ProtocolFile.h"
#include "transfer/TransferError.h"
#include "transfer/TransferHost.h"

#include <QDateTime>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class ReconcileSheet;
class QPushButton;
class QResizeEvent;
class QTabWidget;
class TCGauge;
class TStatusBar;

// The main window: the options (first tab), the progress of a command
// (second tab) and its protocol (third tab), with the command status at the
// bottom. It owns the table components every transfer works on and offers
// the transfers their status, progress and protocol operations. Every
// command's protocol is also kept in a file (ProtocolFile), whatever
// "Вести протокол" says; the memo shows it only while that is ticked.
class TFormkormil : public TForm_Template1, public TransferHost {
  Q_OBJECT

 public:
  // How the latest Execute command ended, for callers that run it from code.
  using CommandOutcome = ::CommandOutcome;

  explicit TFormkormil(QWidget* parent = nullptr);

  // Sets the command status picture and text; the picture shows once the
  // caller refreshes StatusBar1.
  void ShowCommandStatus(int image, const QString& text);
  // Sets a table status picture and repaints that bar at once.
  void ShowTableStatus(int image, TStatusBar* bar);

  // The protocol as the memo shows it, one line per line.
  QStringList LogLines() const;

  // The transfers' host: the boxes of the first tab (as they were when the
  // running command started), SRC and DST, the lamps of the second tab,
  // CGauge1 and the protocol memo.
  TransferOptions Options() const override;
  TqorTable& SourceTable() override { return SRC; }
  TqorTable& TargetTable() override { return DST; }
  bool DS_Open(TqorTable* table, const QString& indexFieldNames, const SqlBuilder& builder) override {
    return TForm_Template1::DS_Open(table, indexFieldNames, builder, HostTeller());
  }
  bool DS_Apply(TqorTable* table) override { return TForm_Template1::DS_Apply(table); }
  void DS_Close(TqorTable* table) override { TForm_Template1::DS_Close(table); }
  QString StepCaption(TransferStep step) const override;
  void ShowStepLamp(TransferStep step, StepLamp lamp) override;
  void SetProgressMax(int rows) override;
  void AddProgress(int rows) override;
  void BeginPhase(ProgressPhase phase, TransferStep step, const QString& table) override;
  void PhaseProgress(uint64_t rows, uint64_t total) override;
  void SortingBegins(uint64_t rows) override;
  void SortingEnds() override;
  void WaitingBegins(const QString& waitingFor) override;
  void WaitingEnds() override;
  TqorTable& ParamTable() override { return Param; }
  void ShowCommandLight(CommandLight light, const QString& text) override;
  void CommandStarted() override;
  void RunStarted(TransferRun run) override;
  void CommandSucceeded() override;
  void CommandUndone() override;
  void ShowReconciliation(const ReconcileResult& result) override;
  void ShowDoing(const QString& doing) override;

  ProtocolFile* KeptProtocol() override { return &protocolFile_; }
  // Asks where to save the memo's protocol, with the path suggested; empty
  // when the user cancels. Tests put a chooser of their own in its place; an
  // empty one restores the file dialog.
  using SaveFileChooser = std::function<QString(const QString& suggested)>;
  void SetSaveFileChooser(SaveFileChooser chooser);
  // "Сохранить протокол…": writes the memo's lines, UTF-8, into the file
  // chosen; a failure is shown in a box.
  void ButtonSaveLogClick();

  // Event handlers. The two choice handlers run on the user's clicks only
  // (QCheckBox::clicked); setChecked from code couples nothing.
  void CheckInfoClick();
  void CheckObjsClick();
  void StatusBar1DrawPanel(TStatusBar* bar, int panel, const QRect& rect);
  void StatusBar312DrawPanel(TStatusBar* bar, int panel, const QRect& rect);
  // The Execute command: checks the choice, connects, checks the patch level
  // and runs the chosen transfers with one commander made for it. Nothing
  // escapes it: an unexpected exception is shown and ends the command.
  void ButtonDOClick();
  // The button's click: the command, then, when it ended with an error, one
  // box with the database's reasons, so that the user learns what to mend
  // (the boxes and the protocol of the command itself do not name them).
  void ButtonDOClicked();

  const CommandOutcome& LastCommand() const { return lastCommand_; }

  // The patch level the database must carry.
  const QString RequiredPatch;

  // The components, read directly by the command and the transfers.
  QTabWidget* const PageControl1;
  QWidget* const TabSheetParam;
  QGroupBox* const GroupMove;
  QCheckBox* const CheckInfo;
  QCheckBox* const CheckObjs;
  QCheckBox* const CheckNoOut;
  QCheckBox* const CheckStopErr;
  QCheckBox* const CheckLog;
  QCheckBox* const CheckClose;
  // The command's safety: all of it in one transaction, a dry run, and the
  // copy of the database before the first write.
  QCheckBox* const CheckAtomic;
  QCheckBox* const CheckDryRun;
  QCheckBox* const CheckBackup;
  QPushButton* const ButtonDO;
  QWidget* const TabSheetProgress;
  QTabWidget* const PageControl2;
  QWidget* const TabSheetInfo;
  TStatusBar* const StatusBar13;
  TStatusBar* const StatusBar11;
  TStatusBar* const StatusBar12;
  QWidget* const TabSheetObjs;
  TStatusBar* const StatusBar21;
  TStatusBar* const StatusBar22;
  TStatusBar* const StatusBar24;
  TCGauge* const CGauge1;
  // Under the gauge: what the step under way is doing and the time left.
  QLabel* const LabelProgress;
  QWidget* const TabSheetLOG;
  QPlainTextEdit* const MemoLOG;
  // Under the memo: saving its protocol, and the file the last command's
  // protocol was kept in.
  QPushButton* const ButtonSaveLog;
  QLabel* const LabelLogFile;
  // The reconciliation of old and new tables after a command.
  ReconcileSheet* const TabSheetReconcile;
  TStatusBar* const StatusBar1;
  const TImageList ImageList1;
  const TImageList ImageList2;
  TqorTable SRC;
  TqorTable DST;
  TqorTable Param;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // The memo shows the protocol: a new line, or a suffix to a line shown.
  void DisplayLog(const QString& text) override;
  void DisplayAppended(const QString& key, const QString& suffix) override;

 private:
  void BuildParamSheet();
  void BuildProgressSheet();
  void BuildLogSheet();
  void BuildTableStatusBar(TStatusBar* bar, const QRect& place, const QString& caption);
  void BuildCommandStatusBar();
  void PlaceAnchored();
  bool HasLogLines() const;
  // Names the file the last command kept its protocol in.
  void ShowProtocolFile();
  void ElideLogFileLabel();

  TStatusBar* StepBar(TransferStep step) const;
  // Shows the progress line, at once or when it is due.
  void ShowProgressLine(bool now);

  CommandOutcome lastCommand_;
  // The options of the command under way, read when it started.
  std::optional<TransferOptions> running_;
  ProgressLine progressLine_;
  ProtocolFile protocolFile_;
  SaveFileChooser saveFileChooser_;
  QString logFileText_;  // LabelLogFile's whole text, elided to its width
};

// The window of the running program; null until the entry point makes it.
extern TFormkormil* Formkormil;
