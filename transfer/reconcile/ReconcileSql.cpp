/*
 * Writes the pieces of SQL that differ between SQLite and PostgreSQL, or that depend on the bucket
 * and on whether disposed objects are left out. The methods only build text from the column names
 * and expressions they are given, and run nothing. LatestOf and KeyOfLatest belong together and
 * must agree on the mark between date and key; InBucket and Whole act only on a copy made by
 * ForBucket with more than one bucket.
 */
#include "transfer/reconcile/ReconcileSql.h"

#include "data/qor/TqorEngine.h"

ReconcileSql::ReconcileSql(Dialect dialect, bool skipRetired) : dialect_(dialect), skipRetired_(skipRetired) {}

ReconcileSql::Dialect ReconcileSql::DialectOf(const TqorEngine& engine) {
  return engine.DbmsName().contains(QLatin1String("PostgreSQL"), Qt::CaseInsensitive) ? Dialect::Postgres
                                                                                        : Dialect::Sqlite;
}

ReconcileSql ReconcileSql::ForBucket(int bucket, int buckets) const {
  ReconcileSql words = *this;
  words.bucket_ = bucket;
  words.buckets_ = buckets;
  return words;
}

// Months in this form compare correctly as texts, which TakesBalance and TakesPeriod rely on.
QString ReconcileSql::Month(const QString& date) const {
  if (dialect_ == Dialect::Postgres) return QStringLiteral("to_char(%1, 'YYYY-MM')").arg(date);
  return QStringLiteral("substr(%1, 1, 7)").arg(date);
}

QString ReconcileSql::SameInstant(const QString& a, const QString& b) const {
  // SQLite's texts of one moment differ where a writer gave milliseconds of 0.
  if (dialect_ == Dialect::Postgres) return QStringLiteral("%1 = %2").arg(a, b);
  // julianday turns both texts into numbers, so "2021-05-01 00:00:00" equals "2021-05-01
  // 00:00:00.000".
  return QStringLiteral("julianday(%1) = julianday(%2)").arg(a, b);
}

QString ReconcileSql::Bytes(const QString& text) const {
  if (dialect_ == Dialect::Postgres) return QStringLiteral("%1 COLLATE \"C\"").arg(text);
  return text;
}

QString ReconcileSql::Packed(const QStringList& texts) const {
  const QString separator = dialect_ == Dialect::Postgres ? QStringLiteral(" || chr(31) || ")
                                                          : QStringLiteral(" || char(31) || ");
  QStringList fields;
  // Without COALESCE a single null would make the whole joined text null.
  for (const QString& text : texts) fields << QStringLiteral("COALESCE(%1, '')").arg(text);
  return fields.join(separator);
}

QString ReconcileSql::LatestOf(const QString& date, const QString& key) const {
  // ISO date-times order as their texts do; a mark below every printable
  // character ends the date.
  if (dialect_ == Dialect::Postgres)
    return QStringLiteral("MAX((COALESCE(CAST(%1 AS VARCHAR), '') || chr(1) || %2) COLLATE \"C\")").arg(date, key);
  return QStringLiteral("MAX(COALESCE(%1, '') || char(1) || %2)").arg(date, key);
}

// Cuts after the first mark: behind a date of 10 characters the mark is the 11th, and the key
// starts at the 12th.
QString ReconcileSql::KeyOfLatest(const QString& latest) const {
  if (dialect_ == Dialect::Postgres) return QStringLiteral("substr(%1, strpos(%1, chr(1)) + 1)").arg(latest);
  return QStringLiteral("substr(%1, instr(%1, char(1)) + 1)").arg(latest);
}

QString ReconcileSql::InBucket(const QString& object) const {
  if (buckets_ <= 1) return QString();
  // Ranges of keys, each as many objects of BASFUND as the next: comparing
  // texts is cheap, and the ranges take every key, also one that BASFUND
  // does not hold.
  const auto lower = [this](int bucket) {
    // The product comes before the integer division: with 10 objects and 4 buckets, the ranges
    // after the first start at offsets 2, 5 and 7.
    return QStringLiteral("(SELECT UC FROM BASFUND ORDER BY UC LIMIT 1 OFFSET (SELECT COUNT(*) FROM BASFUND) * %1 / %2)")
        .arg(bucket)
        .arg(buckets_);
  };
  // The upper bound is the next bucket's lower one, so neighbours neither overlap nor leave a gap,
  // and the last range is open above. If BASFUND is empty the bounds are null: bucket 0 then takes
  // every key and the others none.
  const QString below = bucket_ + 1 < buckets_
                            ? QStringLiteral("(%1 IS NULL OR %2 < %1)").arg(lower(bucket_ + 1), object)
                            : QStringLiteral("1 = 1");
  // Null keys go to the first bucket; a comparison would drop them from all.
  if (bucket_ == 0) return QStringLiteral(" AND (%1 IS NULL OR %2)").arg(object, below);
  return QStringLiteral(" AND %1 >= %2 AND %3").arg(object, lower(bucket_), below);
}

QString ReconcileSql::Whole(const QString& table, const QString& alias) const {
  const bool scan = buckets_ > 1 && dialect_ == Dialect::Sqlite;
  return QStringLiteral("%1 AS %2%3").arg(table, alias, scan ? QStringLiteral(" NOT INDEXED") : QString());
}

QString ReconcileSql::TakesObject(const QString& object) const {
  return skipRetired_ ? QStringLiteral("%1.DDOut IS NULL").arg(object) : QStringLiteral("1 = 1");
}

// For a disposal on 2021-05-14, a record of 2021-05-31 is still taken here but not by TakesPeriod,
// while one of 2021-04-30 is taken by both.
QString ReconcileSql::TakesBalance(const QString& record, const QString& object) const {
  return QStringLiteral("%1 AND (%2.DDOut IS NULL OR %3 <= %4)")
      .arg(TakesObject(object), object, Month(record + ".Dch"), Month(object + ".DDOut"));
}

QString ReconcileSql::TakesPeriod(const QString& record, const QString& object) const {
  return QStringLiteral("%1 AND (%2.DDOut IS NULL OR %3 < %4)")
      .arg(TakesObject(object), object, Month(record + ".Dch"), Month(object + ".DDOut"));
}
