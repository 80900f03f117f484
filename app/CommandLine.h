#pragma once

#include <QString>
#include <QStringList>

// The program's arguments: kormil [--database DB].
class CommandLine {
 public:
  // arguments as the program got them, its own name first.
  explicit CommandLine(const QStringList& arguments);

  // Why the arguments cannot be used; empty when they can.
  const QString& Error() const { return error_; }
  bool Valid() const { return error_.isEmpty(); }
  bool HelpRequested() const { return help_; }

  // The database named with --database; empty without the option.
  const QString& Database() const { return database_; }
  bool HasDatabase() const { return !database_.isEmpty(); }

  // The text --help prints and a wrong use of the arguments is answered with.
  static QString Usage();

 private:
  QString error_;
  QString database_;
  bool help_ = false;
};
