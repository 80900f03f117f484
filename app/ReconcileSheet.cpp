/*
 * Shows one reconciliation result: a light and a line of text for the whole, and under them a
 * table with a row for each check. The constructor builds the widgets once and puts a waiting text
 * in the line; Show then fills the same widgets and can be called again for a later result. The
 * light and the line come from the summary, the rows straight from the result's checks.
 */
#include "app/ReconcileSheet.h"

#include "app/widgets/StatusPictures.h"
#include "transfer/reconcile/ReconcileSummary.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The pictures of the traffic light: green, yellow, red.
int LightIndex(ReconcileLight light) {
  switch (light) {
    case ReconcileLight::Holds: return 0;
    case ReconcileLight::Explained: return 1;
    case ReconcileLight::Fails: return 2;
  }
  // A value outside the three lights shows red.
  return 2;
}

// The item has no owner until setItem hands it to the table. Its flags leave out editing, so the
// text can be selected but not changed.
QTableWidgetItem* Cell(const QString& text, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter) {
  auto* item = new QTableWidgetItem(text);
  item->setTextAlignment(alignment);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  return item;
}

}  // namespace

ReconcileSheet::ReconcileSheet(QWidget* parent)
    : QWidget(parent), light_(new QLabel(this)), summary_(new QLabel(this)), checks_(new QTableWidget(0, 4, this)) {
  auto* head = new QHBoxLayout;
  head->addWidget(light_);
  head->addWidget(summary_, 1);
  summary_->setWordWrap(true);
  summary_->setText(QStringLiteral("Сверка выполняется после переноса"));
  // The labels come before the tooltips: a column without a label has no header item, and the loop
  // below uses the item of each column.
  checks_->setHorizontalHeaderLabels(ReconcileResult::Headers());
  for (int column = 0; column < checks_->columnCount(); ++column)
    checks_->horizontalHeaderItem(column)->setToolTip(checks_->horizontalHeaderItem(column)->text());
  checks_->verticalHeader()->hide();
  checks_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Every column in sight at the window's size, none scrolled to: the counts
  // as wide as they need, the names and the findings share the rest and wrap
  // their words, each row as high as its texts.
  checks_->setWordWrap(true);
  checks_->setTextElideMode(Qt::ElideNone);
  checks_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QHeaderView* header = checks_->horizontalHeader();
  header->setSectionResizeMode(0, QHeaderView::Stretch);
  header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  header->setSectionResizeMode(2, QHeaderView::ResizeToContents);
  header->setSectionResizeMode(3, QHeaderView::Stretch);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  checks_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(head);
  layout->addWidget(checks_, 1);
}

void ReconcileSheet::Show(const ReconcileResult& result) {
  const ReconcileSummary summary = ReconcileSummary::Of(result);
  light_->setPixmap(StatusPictures::TrafficLights().Image(LightIndex(summary.light)));
  summary_->setText(summary.text);
  // A shorter result drops the surplus rows with their items; in the rows kept, setItem deletes
  // the item it replaces.
  checks_->setRowCount(static_cast<int>(result.checks.size()));
  const QLocale russian(QLocale::Russian);
  const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
  int row = 0;
  for (const ReconcileCheck& check : result.checks) {
    QTableWidgetItem* name = Cell(check.name);
    // The note is under the pointer.
    name->setToolTip(check.note.isEmpty() ? check.name : check.name + QLatin1Char('\n') + check.note);
    checks_->setItem(row, 0, name);
    checks_->setItem(row, 1, Cell(russian.toString(static_cast<qlonglong>(check.holds)), right));
    checks_->setItem(row, 2, Cell(russian.toString(static_cast<qlonglong>(check.fails)), right));
    QString keys = check.findings.join(QStringLiteral("; "));
    // A note joins the findings only when the check does not hold: findings A and B with note N
    // give "A; B; N", no findings give "N" alone.
    if (!check.note.isEmpty() && !check.Holds()) keys += (keys.isEmpty() ? QString() : QStringLiteral("; ")) + check.note;
    QTableWidgetItem* findings = Cell(keys);
    // The cell already has its own copy of the text, so this changes only the tooltip, one entry
    // to a line.
    findings->setToolTip(keys.replace(QStringLiteral("; "), QStringLiteral("\n")));
    checks_->setItem(row, 3, findings);
    ++row;
  }
}
