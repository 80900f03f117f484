/*
 * Turns the program's arguments into settings, all within the constructor. Options are registered
 * with a QCommandLineParser, then checked from syntax to single options to combinations. An early
 * check that fails puts a Russian sentence in error_ and returns, which leaves the fields not yet
 * read at their defaults, so the getters are to be trusted only while error_ is empty. The table
 * behind ChoiceOptions ties a flag's name to its BatchChoice field and serves both registering and
 * reading.
 */
#include "app/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <utility>
#include <vector>

namespace {

// Names stand without dashes, as QCommandLineOption expects them; the messages add the dashes
// themselves.
const QString kDatabaseOption = QStringLiteral("database");
const QString kHelpOption = QStringLiteral("help");
const QString kBatchOption = QStringLiteral("batch");
const QString kVersionOption = QStringLiteral("version");
const QString kReportOption = QStringLiteral("report");
const QString kLogFileOption = QStringLiteral("log-file");
const QString kVerifyOption = QStringLiteral("verify");

// The choices of a batch run, each a flag of its own.
struct ChoiceOption {
  QString name;
  // A pointer to member, so one loop can store into different fields through choice_.*flag.
  bool CommandLine::BatchChoice::*flag;
};

// A new batch flag needs a field in BatchChoice and an entry here; the constructor then accepts
// and stores it. The help text and the conversion to TransferOptions are written by hand and have
// to follow, and TellsScope too if --verify is to take the flag.
const std::vector<ChoiceOption>& ChoiceOptions() {
  static const std::vector<ChoiceOption> options = {
      {QStringLiteral("reference"), &CommandLine::BatchChoice::reference},
      {QStringLiteral("cardfile"), &CommandLine::BatchChoice::cardFile},
      {QStringLiteral("skip-retired"), &CommandLine::BatchChoice::skipRetired},
      {QStringLiteral("continue-on-error"), &CommandLine::BatchChoice::continueOnError},
      {QStringLiteral("log"), &CommandLine::BatchChoice::log},
      {QStringLiteral("replace"), &CommandLine::BatchChoice::replace},
      {QStringLiteral("append"), &CommandLine::BatchChoice::append},
      {QStringLiteral("atomic"), &CommandLine::BatchChoice::atomic},
      {QStringLiteral("dry-run"), &CommandLine::BatchChoice::dryRun},
      {QStringLiteral("no-backup"), &CommandLine::BatchChoice::noBackup},
  };
  return options;
}

// Whether a choice also tells --verify what to reconcile.
bool TellsScope(bool CommandLine::BatchChoice::*flag) {
  // Fields are told apart by member pointer, not by name. A flag not listed here is refused when
  // --verify comes without --batch and --help.
  return flag == &CommandLine::BatchChoice::reference || flag == &CommandLine::BatchChoice::cardFile ||
         flag == &CommandLine::BatchChoice::skipRetired;
}

// The option whose value is missing, as the parser's English names it.
QString MissingValue(const QString& parserError) {
  // The search includes both quotes around the name, so '--report' matches as a whole option and
  // not as part of a longer one. An error text that names neither file option gets the --database
  // sentence below.
  for (const QString& name : {kReportOption, kLogFileOption})
    if (parserError.contains(QStringLiteral("'--") + name + QLatin1Char('\'')))
      return QStringLiteral("После --%1 не указан файл.").arg(name);
  return QStringLiteral("После --database не указана база данных.");
}

}  // namespace

CommandLine::CommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  const QCommandLineOption database(kDatabaseOption, QString(), QStringLiteral("DB"));
  const QCommandLineOption help(QStringList{QStringLiteral("h"), kHelpOption});
  parser.addOption(database);
  parser.addOption(help);
  parser.addOption(QCommandLineOption(kBatchOption));
  parser.addOption(QCommandLineOption(kVersionOption));
  const QCommandLineOption report(kReportOption, QString(), QStringLiteral("FILE"));
  const QCommandLineOption logFile(kLogFileOption, QString(), QStringLiteral("FILE"));
  parser.addOption(report);
  parser.addOption(logFile);
  parser.addOption(QCommandLineOption(kVerifyOption));
  // Registration has to be finished before parse, which would otherwise report the flag as
  // unknown.
  for (const ChoiceOption& choice : ChoiceOptions()) parser.addOption(QCommandLineOption(choice.name));
  if (!parser.parse(arguments)) {
    // The parser's own words are English; the cases it refuses, in Russian.
    const QStringList unknown = parser.unknownOptionNames();
    // Just the first unknown name is reported. Its dashes are rebuilt from its length: "x" becomes
    // "-x", "foo" becomes "--foo".
    error_ = !unknown.isEmpty()
                 ? QStringLiteral("Неизвестный параметр: %1%2")
                       .arg(unknown.constFirst().size() == 1 ? QStringLiteral("-") : QStringLiteral("--"),
                            unknown.constFirst())
                 : MissingValue(parser.errorText());
    return;
  }
  // No argument stands on its own here: "kormil old.db" is refused with old.db in the message,
  // since the database has to follow --database.
  if (!parser.positionalArguments().isEmpty()) {
    error_ = QStringLiteral("Лишний аргумент: %1").arg(parser.positionalArguments().constFirst());
    return;
  }
  // value() would quietly take the last of several databases, so a repeated option is refused
  // before it is read.
  if (parser.values(database).size() > 1) {
    error_ = QStringLiteral("Параметр --database задан несколько раз.");
    return;
  }
  // Set after the checks above, so "--help --foo" ends as an unknown option and HelpRequested
  // stays false.
  help_ = parser.isSet(help);
  version_ = parser.isSet(kVersionOption);
  database_ = parser.value(database);
  // A missing option is fine at this point and leaves database_ empty; an option given with an
  // empty value, as in "--database=", is an error.
  if (parser.isSet(database) && database_.isEmpty()) {
    error_ = QStringLiteral("После --database не указана база данных.");
    return;
  }
  // Both modes have to be known before the loops below, whose checks depend on them.
  batch_ = parser.isSet(kBatchOption);
  verify_ = parser.isSet(kVerifyOption);
  for (const ChoiceOption& choice : ChoiceOptions()) {
    const bool set = parser.isSet(choice.name);
    // A flag passes with --batch, with --help, or with --verify if it tells the scope. So
    // "--verify --cardfile" passes, "--verify --log" gets the first message and "--log" alone the
    // second. With --verify and --batch together it passes here, and the last check refuses the
    // pair.
    if (set && !batch_ && !help_ && !(verify_ && TellsScope(choice.flag))) {
      error_ = verify_ ? QStringLiteral("Параметр --%1 не действует вместе с --verify.").arg(choice.name)
                       : QStringLiteral("Параметр --%1 действует только вместе с --batch.").arg(choice.name);
      return;
    }
    choice_.*choice.flag = set;
  }
  // The two file options share their checks; each pair joins an option to the member that receives
  // its path.
  for (const auto& [option, value] : {std::pair{&report, &reportFile_}, std::pair{&logFile, &logFile_}}) {
    // Both options were made with a single name, so the first one is the long name the messages
    // need.
    const QString name = option->names().constFirst();
    // Without the option the path stays empty, which BatchRun reads as no file named.
    if (!parser.isSet(*option)) continue;
    // Unlike the scope flags, these are not let through by --verify: "--verify --report r.json"
    // fails here.
    if (!batch_ && !help_) {
      error_ = QStringLiteral("Параметр --%1 действует только вместе с --batch.").arg(name);
      return;
    }
    // A repeated option would otherwise lose its earlier file without a word, as value() returns
    // the last one.
    if (parser.values(*option).size() > 1) {
      error_ = QStringLiteral("Параметр --%1 задан несколько раз.").arg(name);
      return;
    }
    *value = parser.value(*option);
    // Catches "--report=", which the parser accepts with an empty value; left alone, it would look
    // like an option not given.
    if (value->isEmpty()) {
      error_ = QStringLiteral("После --%1 не указан файл.").arg(name);
      return;
    }
  }
  // This holds with --help as well, unlike the database checks below. It also keeps OptionsOf in
  // BatchRun unambiguous, where replace would win over append.
  if (choice_.replace && choice_.append) {
    error_ = QStringLiteral("Параметры --replace и --append исключают друг друга.");
    return;
  }
  // The window can ask for a file later, a batch run cannot, so the database has to be named here.
  // Asking for help lifts the demand.
  if (batch_ && !help_ && database_.isEmpty()) error_ = QStringLiteral("Для --batch нужен параметр --database.");
  // May replace the message just set: "--batch --verify" without a database first gets the one
  // about --database, then this one, which names the real conflict.
  if (verify_ && batch_) error_ = QStringLiteral("Параметры --verify и --batch исключают друг друга.");
  else if (verify_ && !help_ && database_.isEmpty()) error_ = QStringLiteral("Для --verify нужен параметр --database.");
}

// The line break is part of the text. KORMIL_VERSION has to be a string literal, as QStringLiteral
// builds its data at compile time.
QString CommandLine::Version() { return QStringLiteral("kormil %1\n").arg(QStringLiteral(KORMIL_VERSION)); }

// Written by hand and not derived from the option table, so a change to the options, exit codes or
// output format has to be repeated here.
QString CommandLine::Usage() {
  return QStringLiteral(
      "Использование: kormil [--database DB]\n"
      "               kormil --database DB --batch [--reference] [--cardfile]\n"
      "                      [--skip-retired] [--continue-on-error] [--log]\n"
      "                      [--replace | --append] [--atomic] [--dry-run] [--no-backup]\n"
      "                      [--report FILE] [--log-file FILE]\n"
      "               kormil --database DB --verify [--reference] [--cardfile]\n"
      "                      [--skip-retired]\n"
      "\n"
      "Переносит данные учета основных фондов из таблиц прежней версии\n"
      "в таблицы текущей версии той же базы данных.\n"
      "\n"
      "  --database DB        база данных: путь к файлу SQLite,\n"
      "                       postgresql://пользователь@сервер:порт/база или\n"
      "                       odbc: с именем источника данных или строкой подключения ODBC.\n"
      "                       Без этого параметра файл SQLite выбирается в диалоге\n"
      "                       при выполнении команды.\n"
      "  -h, --help           эта справка.\n"
      "  --version            версия программы.\n"
      "\n"
      "Без окна (--batch) программа выполняет одну команду \"Выполнить\" с отметками,\n"
      "заданными параметрами; отметки, не названные параметрами, остаются такими,\n"
      "какими их показывает окно при запуске, кроме \"справочников\": без --reference\n"
      "она снята.\n"
      "  --batch              выполнить перенос без окна и без дисплея.\n"
      "  --reference          перенести справочники.\n"
      "  --cardfile           перенести картотеку.\n"
      "  --skip-retired       не переносить выбывшие объекты.\n"
      "  --continue-on-error  не прерывать процесс при возникновении ошибки.\n"
      "  --log                вести протокол и вывести его в стандартный вывод.\n"
      "  --replace            если в новых таблицах уже есть записи, удалить их\n"
      "                       и записать перенесенные вместо них.\n"
      "  --append             если в новых таблицах уже есть записи, добавить\n"
      "                       перенесенные к ним. Без --replace и --append перенос\n"
      "                       в непустые таблицы не начинается.\n"
      "  --atomic             перенести всё одной транзакцией: при любой ошибке\n"
      "                       база данных остается как была.\n"
      "  --dry-run            проверить без записи: выполнить весь перенос и отменить\n"
      "                       его, база данных не меняется.\n"
      "  --no-backup          не делать резервную копию файла SQLite перед записью\n"
      "                       (по умолчанию она делается рядом с базой данных).\n"
      "  --report FILE        записать отчет о перенесенном (записи каждой новой\n"
      "                       таблицы, время шагов, суммы) в файл FILE в формате JSON;\n"
      "                       с --log отчет выводится и после протокола.\n"
      "  --log-file FILE      вести протокол в файле FILE (он дописывается). Без этого\n"
      "                       параметра протокол каждого переноса записывается рядом\n"
      "                       с файлом SQLite как ИМЯ.migration-ГГГГММДД-ЧЧММСС.log,\n"
      "                       для сервера — в папку данных программы; путь к файлу\n"
      "                       выводится в стандартный поток ошибок.\n"
      "                       FILE для --report и --log-file — обычный файл или новый\n"
      "                       в существующей папке, не файл базы данных, не ее журнал\n"
      "                       и не резервная копия; устройство, канал, папка\n"
      "                       или /dev/stdout не принимаются (код завершения 2).\n"
      "Каждое сообщение выводится в стандартный поток ошибок одной строкой:\n"
      "заголовок, флаги и текст через табуляцию; переводы строк и табуляции\n"
      "в тексте записаны как \\r, \\n и \\t, обратная косая черта как \\\\.\n"
      "Код завершения: 0 — перенос выполнен без ошибок, 1 — команда не выполнена\n"
      "или завершилась с ошибкой, 2 — неверные параметры.\n"
      "Сигнал SIGINT (Ctrl+C) или SIGTERM прерывает перенос на ближайшей строке:\n"
      "сохранение таблицы, которое шло, отменяется (при --atomic — весь перенос),\n"
      "уже сохраненные таблицы остаются; протокол, причины и отчет записываются,\n"
      "код завершения 130 (SIGINT) или 143 (SIGTERM). Второй сигнал завершает\n"
      "программу сразу, с тем же кодом.\n"
      "\n"
      "  --verify             только сверить новые таблицы со старыми в базе данных,\n"
      "                       перенесенной ранее: заново вывести из старых таблиц всё,\n"
      "                       что пишет перенос, сравнить с новыми таблицами строка\n"
      "                       за строкой и вывести в стандартный вывод таблицу\n"
      "                       проверок (что сравнено, сколько верно, сколько неверно,\n"
      "                       первые расхождения). Ничего не записывает.\n"
      "                       --reference и --cardfile выбирают, что сверять (без них —\n"
      "                       всё), --skip-retired — перенос без выбывших объектов.\n"
      "                       Код завершения: 0 — все проверки выполнены, 1 — не все\n"
      "                       или сверка невозможна, 2 — неверные параметры.\n");
}
