#include "app/ConsoleHost.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

ConsoleHost::ConsoleHost(const TransferOptions& options, std::FILE* protocol)
    : options_(options), protocol_(protocol) {}

bool ConsoleHost::DS_Open(TqorTable* table, const QString& indexFieldNames, const SqlBuilder& builder) {
  return dsManager_.OpenQuery(table, indexFieldNames, builder);
}

void ConsoleHost::ResetTarget(TqorTable* table) {
  if (table == nullptr) return;
  table->SetUpdateTableName(QString());
  table->SetKeyFieldName(QString());
}

QString ConsoleHost::StepCaption(TransferStep step) const { return StepCaptionOf(step); }

void ConsoleHost::Write(const QString& line) {
  if (protocol_ == nullptr) return;
  std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), protocol_);
  std::fflush(protocol_);
}

// Line breaks inside the text start further lines, as in the window's memo.
void ConsoleHost::AddLog(const QString& text) {
  for (const QString& line : text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")))) {
    lines_ << line;
    Write(line);
  }
}

void ConsoleHost::AppendLog(const QString& key, const QString& suffix) {
  for (QString& line : lines_) {
    if (line.compare(key, Qt::CaseInsensitive) != 0) continue;
    line += suffix;
    Write(line);
    return;
  }
}

void ConsoleHost::AddLogTime(const QString& text) {
  AddLog(text + QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss")));
}

void ConsoleHost::AddLogDateTime(const QString& text) {
  AddLog(text + QLocale::system().toString(QDateTime::currentDateTime(), QStringLiteral("d MMMM yyyy hh:mm:ss")));
}
