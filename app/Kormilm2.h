#pragma once

#include "app/EngineThread.h"
#include "app/WindowHostRelay.h"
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
#include <QTimer>

#include <functional>
#include <optional>

class QCheckBox;
class QCloseEvent;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class ReconcileSheet;
class QPushButton;
class QResizeEvent;
class QTabWidget;
class TCGauge;
class TStatusBar;
class TqorDatabase;
class TqorEngine;

// The main window: the options (first tab), the progress of a command
// (second tab) and its protocol (third tab), with the command status at the
// bottom. It owns the table components every transfer works on and offers
// the transfers their status, progress and protocol operations. Every
// command's protocol is also kept in a file (ProtocolFile), whatever
// "Вести протокол" says; the memo shows it only while that is ticked.
//
// The command runs on the window's engine thread (EngineThread), every
// connect with it, while the window's own thread goes on with its events:
// it repaints, moves and answers throughout. What the command tells its host
// reaches the widgets on the window's thread through WindowHostRelay; the
// window's host operations below run there. While a command runs, the
// options and "Выполнить" take no input, "Прервать" asks the command to
// stop, and so does closing the window.
class TFormkormil : public TForm_Template1, public TransferHost {
  Q_OBJECT

 public:
  // How the latest Execute command ended, for callers that run it from code.
  using CommandOutcome = ::CommandOutcome;

  explicit TFormkormil(QWidget* parent = nullptr);
  // A command still running is asked to stop, and its end waited for.
  ~TFormkormil() override;

  // Sets the command status picture and text; the picture shows once the
  // caller refreshes StatusBar1.
  void ShowCommandStatus(int image, const QString& text);
  // Sets a table status picture and repaints that bar at once.
  void ShowTableStatus(int image, TStatusBar* bar);

  // Names the program's database (qorDB's engine) in the window's title:
  // the program's name alone while there is none.
  void ShowDatabaseInTitle();
  // The title for a database of this engine; null for none.
  static QString TitleFor(const TqorEngine* engine);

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
  // and runs the chosen transfers with one commander made for it, on the
  // engine thread; returns at its end, the window's events delivered
  // meanwhile. Nothing escapes it: an unexpected exception is shown and ends
  // the command.
  void ButtonDOClick();
  // The button's click: starts the command and returns; at its end, when it
  // ended with an error, one box with the database's reasons, so that the
  // user learns what to mend (the boxes and the protocol of the command
  // itself do not name them).
  void ButtonDOClicked();
  // "Прервать": asks whether to stop the running command and, answered
  // "Да", asks the command to stop.
  void ButtonStopClick();
  // Whether a command runs; it has ended once CommandEnded is emitted.
  bool CommandRunning() const { return commandRunning_; }
  // Runs database work on the engine thread (connecting at the start, say)
  // and returns at its end, the window's events delivered meanwhile.
  void RunOnEngineThread(const std::function<void()>& task) { engine_.Run(task); }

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
  // Beside it, enabled only while a command runs.
  QPushButton* const ButtonStop;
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
  // Under the gauge: what the step under way is doing and the time left;
  // after a run, how it ended.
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

 signals:
  // The command started last has ended: its boxes are closed and its
  // outcome is LastCommand.
  void CommandEnded();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // While a command runs, closing asks whether to stop it; the window closes
  // once it has ended.
  void closeEvent(QCloseEvent* event) override;
  // The memo shows the protocol: a new line, or a suffix to a line shown.
  void DisplayLog(const QString& text) override;
  void DisplayAppended(const QString& key, const QString& suffix) override;

 private:
  friend class WindowHostRelay;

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

  // The command on the engine thread, and its end on the window's; clicked:
  // the button's click, which ends with the box of the database's reasons.
  void StartCommand(bool clicked);
  CommandOutcome RunOnTheEngine(TqorDatabase* database);
  // Delivers the window's events until the running command has ended.
  void WaitForTheEnd();
  void EndCommand(const CommandOutcome& outcome, bool clicked);
  // The line under the gauge tells how the command ended; the copy taken
  // before writing is named in the tooltip of the "Процесс" tab.
  void ShowEnding();
  void ShowReasonsOfFailure();
  void LockOptions(bool locked);
  void UpdateCommandButtons();
  // The question whether to stop; "Да" asks the running command to stop.
  bool AskToStop();

  CommandOutcome lastCommand_;
  // The options of the command under way, read when it started.
  std::optional<TransferOptions> running_;
  ProgressLine progressLine_;
  ProtocolFile protocolFile_;
  SaveFileChooser saveFileChooser_;
  QString logFileText_;  // LabelLogFile's whole text, elided to its width
  bool commandRunning_ = false;
  // A command got as far as its transfers: one command per start of the
  // program, unless it left the database as it was.
  bool executeSpent_ = false;
  // The window closes once the running command has ended.
  bool closeAfterCommand_ = false;
  bool stopQuestionOpen_ = false;
  // The progress of rows, taken from the command at most this often.
  QTimer progressTimer_;
  WindowHostRelay relay_;
  // Last, so that it goes first: no command outlives the window's parts.
  EngineThread engine_;
};

// The window of the running program; null until the entry point makes it.
extern TFormkormil* Formkormil;
