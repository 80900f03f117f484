#pragma once

#include <QString>
#include <QStringList>

class TqorEngine;

// The words the reconciliation's queries are made of on one engine: the
// month of a date, an instant that compares equal however the engine wrote
// it, texts ordered by their bytes as the table components order them, and
// the conditions of what the transfers leave out. SQLite (also behind ODBC)
// keeps date-times as ISO texts; PostgreSQL as timestamps.
//
// The checks of the card file are made object by object, so that they can
// run for a share of the objects at a time: the bucket is that share.
class ReconcileSql {
 public:
  enum class Dialect { Sqlite, Postgres };

  ReconcileSql(Dialect dialect, bool skipRetired);
  // PostgreSQL's where the engine names it, SQLite's otherwise.
  static Dialect DialectOf(const TqorEngine& engine);

  // The same words for the objects of one bucket out of a number of them.
  ReconcileSql ForBucket(int bucket, int buckets) const;

  // "YYYY-MM" of a date-time.
  QString Month(const QString& date) const;
  // Whether two date-times are the same moment (false when one is null).
  QString SameInstant(const QString& a, const QString& b) const;
  // A text to order by as the table components do: by its bytes.
  QString Bytes(const QString& text) const;
  // The texts, a null as an empty text, joined by a separator no field holds.
  QString Packed(const QStringList& texts) const;
  // The greatest of a date-time followed by a key, as one text (a null
  // date first): an aggregate whose value gives the row last in date, then
  // key order; KeyOfLatest takes the key back out of it.
  QString LatestOf(const QString& date, const QString& key) const;
  QString KeyOfLatest(const QString& latest) const;
  // " AND " the condition that an object key falls in this bucket; empty
  // when there is one bucket only. Buckets are for SQLite only.
  QString InBucket(const QString& object) const;
  // A large table read for a bucket, "TABLE AS alias": SQLite is kept from
  // reading it in the order of an index, which visits its pages at random,
  // as only a share of its rows is wanted.
  QString Whole(const QString& table, const QString& alias) const;

  // The conditions on a card record S of an object B that the card-file
  // transfers take: every object or only those not disposed, and records up
  // to the disposal month (balances) or before it (periods).
  QString TakesObject(const QString& object) const;
  QString TakesBalance(const QString& record, const QString& object) const;
  QString TakesPeriod(const QString& record, const QString& object) const;
  bool SkipsRetired() const { return skipRetired_; }

 private:
  Dialect dialect_;
  bool skipRetired_;
  int bucket_ = 0;
  int buckets_ = 1;
};
