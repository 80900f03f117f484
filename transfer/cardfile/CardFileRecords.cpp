// What the three card-file transfers share: the month rule that leaves out
// records of disposed objects, and the closing of periods.
#include "transfer/TransferHost.h"
#include "data/store/QorDateTime.h"
#include "data/qor/TqorTable.h"
#include "transfer/Kormilc2.h"
#include "transfer/cardfile/RememberedText.h"

#include <vector>

namespace {

// The order the second pass of the period histories walks the card records
// in: by the key of the record, which is the key of the period it started.
constexpr char kPeriodKeyOrder[] = "UK";

// Months are compared as the dates' "yyyymm" texts. For years of four digits
// that is the order of the numbers yyyymm, which cost no text at all.
int CompareMonths(QorDateTime::TDateTime a, QorDateTime::TDateTime b) {
  const QorDateTime::Parts first = QorDateTime::Decode(a);
  const QorDateTime::Parts second = QorDateTime::Decode(b);
  const auto fourDigits = [](int year) { return year >= 0 && year <= 9999; };
  if (fourDigits(first.year) && fourDigits(second.year)) {
    const int x = first.year * 100 + first.month, y = second.year * 100 + second.month;
    return (x > y) - (x < y);
  }
  const QString format = QStringLiteral("yyyymm");
  return QorDateTime::Format(format, a).compare(QorDateTime::Format(format, b));
}

}  // namespace

CkormilCommander::CardRecord::CardRecord(TqorTable& source)
    : UK(source.DeferredFieldByName("UK")),
      UC(source.DeferredFieldByName("UC")),
      Dch(source.DeferredFieldByName("Dch")),
      DDOut(source.DeferredFieldByName("DDOut")) {}

bool CkormilCommander::SkipsCardRecord(TransferHost& host, const CardRecord& record, bool disposalMonthToo) {
  if (record.DDOut.IsNull()) return false;
  if (host.SkipRetired()) return true;
  const int order = CompareMonths(record.Dch.AsDateTime(), record.DDOut.AsDateTime());
  return disposalMonthToo ? order >= 0 : order > 0;
}

bool CkormilCommander::SameMonth(QorDateTime::TDateTime a, QorDateTime::TDateTime b) {
  return CompareMonths(a, b) == 0;
}

// The fields of a period row of BF_W or BF_H.
CkormilCommander::PeriodFields::PeriodFields(TqorTable& target)
    : ID(target.DeferredFieldByName("ID")),
      Obj_ID(target.DeferredFieldByName("Obj_ID")),
      Date_begin(target.DeferredFieldByName("Date_begin")),
      Doc_begin(target.DeferredFieldByName("Doc_begin")),
      Doc_end(target.DeferredFieldByName("Doc_end")),
      Date_end(target.DeferredFieldByName("Date_end")) {}

void CkormilCommander::PeriodFields::Start(const CardRecord& record) const {
  ID.SetAsStringFrom(record.UK);
  Obj_ID.SetAsStringFrom(record.UC);
  Date_begin.SetAsDateTime(record.Dch.AsDateTime());
  Doc_begin.SetAsString(QLatin1StringView("_NO__CODE_"));
}

void CkormilCommander::TransferPeriods(TransferHost& host, const CardRecord& record,
                                       const std::vector<TqorField>& keys, const std::function<bool()>& addPeriod) {
  std::vector<RememberedText> current(keys.size(), RememberedText(QString(10, QLatin1Char('X'))));
  PeriodDisposals disposals;
  WalkSource(host, [&] {
    if (SkipsCardRecord(host, record, true)) return true;
    bool same = true;
    for (size_t i = 0; i < keys.size() && same; ++i) same = current[i].Matches(keys[i]);
    if (same) return true;
    const bool added = addPeriod();
    if (added && !host.SkipRetired())
      disposals.insert(record.UK.AsString(), record.DDOut.IsNull() ? std::nullopt
                                                                   : std::optional(record.DDOut.AsDateTime()));
    if (!added && !SourceRecordFailed(host)) return false;
    // A failed period start is the reference all the same.
    for (size_t i = 0; i < keys.size(); ++i) current[i].Remember(keys[i]);
    return true;
  });
  if (!PassDone(host)) return;
  ClosePeriods(host, disposals);
  PassDone(host);
}

// The pass walks the card records by their key. A period this run started
// has its disposal from the first pass, so the records are put in that order
// only when a period the table held before has to be looked for.
std::optional<QorDateTime::TDateTime> CkormilCommander::DisposalOf(TqorTable& source, const CardRecord& record,
                                                                   const QString& periodKey,
                                                                   const PeriodDisposals& disposals) {
  if (const auto known = disposals.constFind(periodKey); known != disposals.constEnd()) return *known;
  if (source.IndexFieldNames() != QLatin1String(kPeriodKeyOrder)) source.SetIndexFieldNames(QLatin1String(kPeriodKeyOrder));
  if (!source.FindTab(source.IndexFieldNames(), periodKey, true) || record.DDOut.IsNull()) return std::nullopt;
  return record.DDOut.AsDateTime();
}

void CkormilCommander::ClosePeriods(TransferHost& host, const PeriodDisposals& disposals) {
  TqorTable& source = host.SourceTable();
  TqorTable& target = host.TargetTable();
  const CardRecord record(source);
  const PeriodFields period(target);
  RememberedText object(QString(10, QLatin1Char('X')));
  Log(host, QStringLiteral(" второй проход"));
  if (Logging(host)) host.AddLog(QStringLiteral("сортировка - ") + QLatin1String(kPeriodKeyOrder));
  host.SetProgressMax(target.RecordCount());
  target.Last();
  QorDateTime::TDateTime nextBegin = period.Date_begin.AsDateTime();
  while (!target.Bof() && !Stopping(host)) {
    bool closed = true;
    if (object.Matches(period.Obj_ID)) {
      // An earlier period of the object handled just before ends where the
      // period after it begins.
      closed = ClosePeriod(target, period, nextBegin);
    } else {
      // The object's latest period ends at its disposal, if it has one.
      object.Remember(period.Obj_ID);
      if (!host.SkipRetired())
        if (const auto disposal = DisposalOf(source, record, period.ID.AsString(), disposals))
          closed = ClosePeriod(target, period, *disposal);
    }
    if (!closed) {
      Error = teRecord;
      LogTargetRecordError(host);  // the failing period, a row of the target
      if (host.StopOnError()) return;
    }
    nextBegin = period.Date_begin.AsDateTime();
    host.AddProgress(1);
    target.Prior();
  }
}

bool CkormilCommander::ClosePeriod(TqorTable& table, const PeriodFields& fields, QorDateTime::TDateTime end) {
  return Guarded(table, [&] {
    table.Edit();
    fields.Doc_end.SetAsString(QLatin1StringView("_NO__CODE_"));
    fields.Date_end.SetAsDateTime(end);
    table.Post();
  });
}
