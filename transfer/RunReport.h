#pragma once

#include "transfer/TransferHost.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

class TqorEngine;

// What one table step of a command did.
struct StepReport {
  TransferStep step = TransferStep::Objects;
  QString caption;
  QString table;
  // The rows of its source and those its target held at its end, as the
  // protocol's "Источник" and "Результат" lines count them; none when the
  // step did not get that far.
  std::optional<int64_t> source;
  std::optional<int64_t> result;
  // What its save stored: rows inserted, updated and deleted (with the
  // rows held replaced, those the step writes: its table's, or its book's);
  // nothing when it was not saved.
  uint64_t added = 0;
  uint64_t changed = 0;
  uint64_t deleted = 0;
  bool replacedAll = false;
  // The records that failed, each a "ошибка переноса" line of the protocol.
  uint64_t rejected = 0;
  bool saved = false;      // its save succeeded
  bool succeeded = false;  // its lamp: the command had no error at its end
  double seconds = 0;
};

// A new table over the whole command: the rows it held before and after,
// and its steps' figures added up.
struct TableReport {
  QString table;
  std::optional<int64_t> before;
  std::optional<int64_t> after;
  uint64_t added = 0;
  uint64_t changed = 0;
  uint64_t deleted = 0;
  uint64_t rejected = 0;
};

// Money of the card file at its close, over the last record of each
// object: BASFSUM's BalCost and SumT, BF_S's Cost_end and SumT_end. The
// amounts are whole kopecks, each value rounded to the kopeck before they
// are added up. The same figures as the reconciliation's closing.
using MoneyTotals = ReconcileClosing;

// Card records the balance transfer leaves out for one reason: how many,
// of how many objects, and what their BalCost and SumT add up to.
using LeftOutRecords = ReconcileLeftOut;

// BASFSUM's side: the last record of each object among those the balance
// transfer takes (the records of objects BASFUND holds, none after the
// month of the object's disposal, and none of a disposed object when
// disposed objects are left out), and what it leaves out, by reason.
struct CardFileMoney : MoneyTotals {
  bool skipRetired = false;  // read for a run that leaves out disposed objects
  LeftOutRecords noObject;   // records of objects BASFUND does not hold
  // Records after the month of the object's disposal; none when disposed
  // objects are left out whole.
  std::optional<LeftOutRecords> afterDisposal;
  // Every record of a disposed object; only when disposed objects are left out.
  std::optional<LeftOutRecords> disposedObjects;
};

// The report of one Execute command: what moved into each new table, how
// long each step took and the money before and after. The "after" figures
// are taken when the transfers have ended, before a dry run's (or a failed
// run in one transaction's) changes are undone: then kept is false.
struct RunReport {
  enum class Mode { Real, DryRun, Atomic };

  bool ran = false;  // the command passed its checks and ran its transfers
  Mode mode = Mode::Real;
  bool succeeded = false;
  bool kept = false;  // its changes stay in the database
  bool stopped = false;  // the user stopped it
  QDateTime started;
  QDateTime finished;
  // How long the command's boxes stood open between started and finished:
  // the user's time, left out of the command's own.
  int64_t boxMilliseconds = 0;
  std::vector<TableReport> tables;  // the new tables of the chosen runs
  std::vector<StepReport> steps;    // in the order they ran
  // Only when the card file is moved: as the reconciliation added them up,
  // else read by their own queries; none when they could not be read.
  bool money = false;
  std::optional<CardFileMoney> cardFile;      // BASFSUM
  std::optional<MoneyTotals> balancesBefore;  // BF_S
  std::optional<MoneyTotals> balancesAfter;   // BF_S

  // Adds the steps' moves up into their tables' figures.
  void AddUpSteps();
  // The command's own time, in seconds: from start to finish, less the time
  // its boxes stood open.
  double OwnSeconds() const;
  // The report for people, one aligned table per part, in Russian.
  QStringList Lines() const;
  // The same for programs: a JSON object, indented, UTF-8.
  QByteArray Json() const;
  QJsonObject JsonObject() const;

  // The money totals of either side, each read with one query; none when
  // the query fails. The card file's are those of a run with the option
  // skipRetired as given.
  static std::optional<CardFileMoney> CardFileTotals(TqorEngine& engine, bool skipRetired = false);
  // The card file's money as the reconciliation added it up, for a run with
  // the option skipRetired as given.
  static CardFileMoney CardFileOf(const ReconcileCardMoney& money, bool skipRetired);
  static std::optional<MoneyTotals> BalanceTotals(TqorEngine& engine);
};
