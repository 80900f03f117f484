#pragma once

#include "data/store/QorDateTime.h"
#include "data/qor/TqorDatabase.h"
#include "data/qor/TqorTable.h"
#include "transfer/TransferHost.h"
#include "transfer/UniCodClock.h"

// The window's helpers are there only for the tests that link the window.
#ifdef KORMIL_TEST_WINDOW
#include "app/Kormilm2.h"

#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#endif

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

// Texts as texts in failure messages and test names, line breaks visible.
inline void PrintTo(const QString& text, std::ostream* out) {
  QString shown = text;
  shown.replace('\r', QStringLiteral("\\r")).replace('\n', QStringLiteral("\\n"));
  *out << '"' << shown.toStdString() << '"';
}

// Makes a connection the global qorDB while it lives.
class UseDatabase {
 public:
  explicit UseDatabase(TqorDatabase* database) : previous_(qorDB) { qorDB = database; }
  ~UseDatabase() { qorDB = previous_; }
  UseDatabase(const UseDatabase&) = delete;
  UseDatabase& operator=(const UseDatabase&) = delete;

 private:
  TqorDatabase* previous_;
};

#ifdef KORMIL_TEST_WINDOW
// Waits, the window's events delivered, until the window's command has
// ended (at most the given time); false when it is still running.
inline bool WaitForTheCommand(TFormkormil& form, int timeoutMs = 120000) {
  QEventLoop loop;
  QTimer timeout;
  timeout.setSingleShot(true);
  QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
  QObject::connect(&form, &TFormkormil::CommandEnded, &loop, &QEventLoop::quit);
  timeout.start(timeoutMs);
  while (form.CommandRunning() && timeout.isActive()) loop.exec();
  return !form.CommandRunning();
}

// "Выполнить" clicked as the user clicks it, and the command it started (if
// any) waited for.
inline void ClickExecute(TFormkormil& form) {
  form.ButtonDO->click();
  EXPECT_TRUE(WaitForTheCommand(form)) << "the command did not end";
}

// The main window, running what a test gives it once the command has
// passed its checks and before its transfers begin: another program
// dropping a table while the command runs, say.
class WindowActingAtStart : public TFormkormil {
 public:
  std::function<void()> atStart;

  void CommandStarted() override {
    TFormkormil::CommandStarted();
    if (atStart) atStart();
  }
};
#endif

// A protocol without the reconciliation that ends it (an empty line, its
// line "Сверка…" and its table), which must be there.
inline QStringList WithoutReconciliation(const QStringList& log) {
  const qsizetype at = log.indexOf(QRegularExpression(QStringLiteral("^Сверка.*")));
  EXPECT_GE(at, 1) << "no reconciliation at the end of the protocol";
  if (at < 1) return log;
  EXPECT_EQ(log[at - 1], QString());
  return log.mid(0, at - 1);
}

// A transfer has left both of its tables closed and the target's settings cleared.
inline void ExpectClosedAndReset(TransferHost& host) {
  EXPECT_FALSE(host.SourceTable().Active());
  EXPECT_FALSE(host.TargetTable().Active());
  EXPECT_EQ(host.TargetTable().UpdateTableName(), QString());
  EXPECT_EQ(host.TargetTable().KeyFieldName(), QString());
}

// A clock that stands still at 15 March 2005, 14:37:52.468, ticks 1000000:
// the codes of one generator on it are "16MBAF80OD", "16MBAF80OE", ... (the
// counter piece one up per code). Its date can be moved.
class StillClock : public TUniCodClock {
 public:
  double date = QorDateTime::EncodeDate(2005, 3, 15);

  double Date() const override { return date; }
  void TimeOfDay(int& hour, int& minute, int& second, int& msec) const override {
    hour = 14;
    minute = 37;
    second = 52;
    msec = 468;
  }
  uint32_t Ticks() const override { return 1000000; }
};
