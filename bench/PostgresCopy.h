#pragma once

#include "data/qor/TqorEngine.h"

#include <QString>
#include <QUrl>

#include <memory>

class PgAdminConnection;

// A PostgreSQL schema of the benchmarks' own with both layouts, the earlier
// release's tables filled from a demo file; dropped with the object.
class PostgresCopy {
 public:
  // Throws std::runtime_error when the server cannot be used.
  PostgresCopy(const QString& uri, const QString& demoFile);
  ~PostgresCopy();
  PostgresCopy(const PostgresCopy&) = delete;
  PostgresCopy& operator=(const PostgresCopy&) = delete;

  // An engine on the schema, not yet connected.
  std::unique_ptr<TqorEngine> Engine() const;
  void EmptyTargets();
  // A statement on the benchmarks' own connection, in the schema.
  void Exec(const QString& sql);

 private:
  void CopyTables(const QString& demoFile);

  QUrl url_;
  std::unique_ptr<PgAdminConnection> admin_;  // the benchmarks' own connection
  QString schema_;
};
