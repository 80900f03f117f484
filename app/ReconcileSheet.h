#pragma once

#include "transfer/reconcile/ReconcileResult.h"

#include <QWidget>

class QLabel;
class QTableWidget;

// The window's "Сверка" tab: the light and line of the reconciliation as a
// whole over a table of its checks (check, holds, fails, first keys).
class ReconcileSheet : public QWidget {
 public:
  explicit ReconcileSheet(QWidget* parent = nullptr);

  void Show(const ReconcileResult& result);

  QLabel* Light() const { return light_; }
  QLabel* Summary() const { return summary_; }
  QTableWidget* Checks() const { return checks_; }

 private:
  QLabel* const light_;
  QLabel* const summary_;
  QTableWidget* const checks_;
};
