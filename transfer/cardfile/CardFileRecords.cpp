// What the three card-file transfers share: the month rule that leaves out
// records of disposed objects, and the closing of periods.
#include "app/Kormilm2.h"
#include "app/widgets/TCGauge.h"
#include "data/qor/QorDateTime.h"
#include "data/qor/TqorTable.h"
#include "transfer/Kormilc2.h"

namespace {

// The date formatted with "yyyymm"; months are compared as these texts.
QString MonthKey(QorDateTime::TDateTime date) {
  const QorDateTime::Parts parts = QorDateTime::Decode(date);
  if (parts.year < 0 || parts.year > 9999) return QorDateTime::Format(QStringLiteral("yyyymm"), date);
  const char16_t key[6] = {
      static_cast<char16_t>(u'0' + parts.year / 1000), static_cast<char16_t>(u'0' + parts.year / 100 % 10),
      static_cast<char16_t>(u'0' + parts.year / 10 % 10), static_cast<char16_t>(u'0' + parts.year % 10),
      static_cast<char16_t>(u'0' + parts.month / 10), static_cast<char16_t>(u'0' + parts.month % 10)};
  return QString(reinterpret_cast<const QChar*>(key), 6);
}

}  // namespace

bool CkormilCommander::SkipsCardRecord(TFormkormil& form, bool disposalMonthToo) {
  TqorField disposal = form.SRC.FieldByName("DDOut");
  if (disposal.IsNull()) return false;
  if (form.SkipRetired()) return true;
  const QString month = MonthKey(form.SRC.FieldByName("Dch").AsDateTime());
  const QString disposalMonth = MonthKey(disposal.AsDateTime());
  return disposalMonthToo ? month >= disposalMonth : month > disposalMonth;
}

bool CkormilCommander::SameMonth(QorDateTime::TDateTime a, QorDateTime::TDateTime b) {
  return MonthKey(a) == MonthKey(b);
}

void CkormilCommander::ClosePeriods(TFormkormil& form) {
  TqorTable& source = form.SRC;
  TqorTable& target = form.DST;
  QString object(10, QLatin1Char('X'));
  source.SetIndexFieldNames(QStringLiteral("UK"));
  Log(form, QStringLiteral(" второй проход"));
  LogSortOrder(form);
  form.CGauge1->SetMaxValue(target.RecordCount());
  target.Last();
  QorDateTime::TDateTime nextBegin = target.FieldByName("Date_begin").AsDateTime();
  while (!target.Bof()) {
    bool closed = true;
    const QString rowObject = target.FieldByName("Obj_ID").AsString();
    if (rowObject == object) {
      // An earlier period of the object handled just before ends where the
      // period after it begins.
      closed = ClosePeriod(target, nextBegin);
    } else {
      // The object's latest period ends at its disposal, if it has one.
      if (!form.SkipRetired() &&
          source.FindTab(source.IndexFieldNames(), target.FieldByName("ID").AsString(), true) &&
          !source.FieldByName("DDOut").IsNull())
        closed = ClosePeriod(target, source.FieldByName("DDOut").AsDateTime());
      object = rowObject;
    }
    if (!closed) {
      Error = teRecord;
      LogTargetRecordError(form);  // the failing period, a row of the target
      if (form.StopOnError()) return;
    }
    nextBegin = target.FieldByName("Date_begin").AsDateTime();
    form.CGauge1->AddProgress(1);
    target.Prior();
  }
}

bool CkormilCommander::ClosePeriod(TqorTable& table, QorDateTime::TDateTime end) {
  return Guarded(table, [&] {
    table.Edit();
    table.FieldByName("Doc_end").SetAsString(QStringLiteral("_NO__CODE_"));
    table.FieldByName("Date_end").SetAsDateTime(end);
    table.Post();
  });
}
