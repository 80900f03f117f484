#pragma once

#include <QString>
#include <QStringList>

// The program's arguments:
//   kormil [--database DB]
//   kormil --database DB --batch [--reference] [--cardfile] [--skip-retired]
//          [--continue-on-error] [--log] [--replace | --append] [--atomic]
//          [--dry-run] [--no-backup] [--report FILE] [--log-file FILE]
//   kormil --database DB --verify
class CommandLine {
 public:
  // arguments as the program got them, its own name first.
  explicit CommandLine(const QStringList& arguments);

  // Why the arguments cannot be used; empty when they can.
  const QString& Error() const { return error_; }
  bool Valid() const { return error_.isEmpty(); }
  bool HelpRequested() const { return help_; }
  bool VersionRequested() const { return version_; }

  // The database named with --database; empty without the option.
  const QString& Database() const { return database_; }
  bool HasDatabase() const { return !database_.isEmpty(); }

  // One command without a window (--batch) and its choices.
  struct BatchChoice {
    bool reference = false;        // --reference: "справочников"
    bool cardFile = false;         // --cardfile: "картотеки"
    bool skipRetired = false;      // --skip-retired: "Не переносить выбывшие объекты"
    bool continueOnError = false;  // --continue-on-error: "Прервать процесс ..." unticked
    bool log = false;              // --log: "Вести протокол", printed to standard output
    bool replace = false;          // --replace: rows the new tables hold are replaced
    bool append = false;           // --append: the rows moved are added to them
    bool atomic = false;           // --atomic: "Перенести всё одной транзакцией"
    bool dryRun = false;           // --dry-run: "Проверить без записи"
    bool noBackup = false;         // --no-backup: "Сделать резервную копию" unticked
  };
  bool Batch() const { return batch_; }
  // Only the reconciliation of a database migrated earlier (--verify).
  bool Verify() const { return verify_; }
  const BatchChoice& Choice() const { return choice_; }
  // --report FILE: where the report of a batch run goes as JSON; empty
  // without the option.
  const QString& ReportFile() const { return reportFile_; }
  // --log-file FILE: the file a batch run keeps its protocol in; empty for
  // one named after the database.
  const QString& LogFile() const { return logFile_; }

  // The text --help prints and a wrong use of the arguments is answered with.
  static QString Usage();
  // The text --version prints.
  static QString Version();

 private:
  QString error_;
  QString database_;
  bool help_ = false;
  bool version_ = false;
  bool batch_ = false;
  bool verify_ = false;
  BatchChoice choice_;
  QString reportFile_;
  QString logFile_;
};
