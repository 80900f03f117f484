// The table layouts and the demo database of schema/.

#include "schema/DemoDatabase.h"
#include "schema/SchemaSql.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Marks a SQL NULL in Rows, so that results can be compared as plain strings and a NULL stays
// distinct from an empty text.
const char kNull[] = "<null>";

// A read-only connection with two small query helpers.
class Db {
 public:
  // The read-only flag comes without a create flag, so a missing path throws instead of leaving a
  // new empty database behind.
  explicit Db(const QString& path) {
    if (sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot open " + path.toStdString());
  }
  ~Db() { sqlite3_close(db_); }

  // Runs one statement and returns its rows as text, whatever the column type; SQLite does the
  // conversion. A statement that does not compile throws with SQLite's message and the SQL, so a
  // failing test shows which query broke.
  Rows Query(const std::string& sql) const {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in " + sql);
    Rows rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const unsigned char* text = sqlite3_column_text(stmt, i);
        // A NULL column has no text, and a std::string cannot be built from a null pointer, so
        // kNull takes its place.
        row.push_back(sqlite3_column_type(stmt, i) == SQLITE_NULL ? kNull : reinterpret_cast<const char*>(text));
      }
      rows.push_back(std::move(row));
    }
    // The statement must be finalized before the destructor runs, as sqlite3_close refuses to
    // close a connection that still has open statements.
    sqlite3_finalize(stmt);
    return rows;
  }
  // For queries that return a single number. An empty result throws from at(), and a NULL throws
  // from stoll because kNull is not a number.
  long long Count(const std::string& sql) const { return std::stoll(Query(sql).at(0).at(0)); }

  // Every value of every table of both layouts, with its storage type.
  QByteArray Fingerprint() const {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (SchemaLayout layout : {SchemaLayout::EarlierRelease, SchemaLayout::CurrentRelease}) {
      for (const QString& table : SchemaTables(layout)) {
        // The table name goes into the hash too, so the same rows under another table give another
        // result.
        hash.addData(table.toUtf8());
        // Ordering by rowid makes the hash depend on row order in a repeatable way. The separator
        // after each value keeps neighbours apart: "ab", "c" and "a", "bc" would otherwise feed
        // the same bytes.
        for (const auto& row : Query("SELECT * FROM " + table.toStdString() + " ORDER BY rowid"))
          for (const std::string& value : row) hash.addData(QByteArray::fromStdString(value + '\x1f'));
      }
    }
    return hash.result().toHex();
  }

 private:
  sqlite3* db_ = nullptr;
};

// Returns the path so that it can go straight into a Db. The file lives only as long as dir, which
// deletes its contents when destroyed.
QString WriteDemo(const QTemporaryDir& dir, const QString& name, const DemoOptions& options) {
  const QString path = dir.filePath(name);
  DemoDatabase::Write(path, options);
  return path;
}

// Sets the three values the tests vary and leaves the other options at their defaults.
DemoOptions Options(quint64 seed, int objects, int years) {
  DemoOptions options;
  options.seed = seed;
  options.objects = objects;
  options.years = years;
  return options;
}

// Turns an amount into whole hundredths so that sums can be compared exactly. Rounding is needed
// because 0.29 * 100 gives slightly less than 29 in binary and a plain cast would yield 28. The
// text must not be kNull, on which stod throws.
long long Kopecks(const std::string& amount) { return std::llround(std::stod(amount) * 100); }

}  // namespace

// Compares the stored values and not the file bytes. Two files from seed 7 must agree, and seed 8
// with the same size must differ, which shows that the seed really steers the data.
TEST(DemoDatabase, SameSeedGivesSameContentAnotherSeedDiffers) {
  QTemporaryDir dir;
  const QString a = WriteDemo(dir, "a.db", Options(7, 60, 2));
  const QString b = WriteDemo(dir, "b.db", Options(7, 60, 2));
  const QString c = WriteDemo(dir, "c.db", Options(8, 60, 2));
  const QByteArray fingerprint = Db(a).Fingerprint();
  EXPECT_EQ(fingerprint, Db(b).Fingerprint());
  EXPECT_NE(fingerprint, Db(c).Fingerprint());
}

TEST(DemoDatabase, LayoutsHaveExactlyTheAgreedColumns) {
  // The columns are written the way the loop below rebuilds them from the database: name, type,
  // then pk and the position in the primary key. Param thus has the two-part key Owner, Item.
  // Column order counts as well.
  const std::map<std::string, std::string> expected = {
      {"Param", "Owner INTEGER pk1, Item VARCHAR pk2, AValue VARCHAR"},
      {"BASFUND", "UC VARCHAR pk1, FName VARCHAR, Owner INTEGER, FabNum VARCHAR, MadeY VARCHAR, NDInp VARCHAR, "
                  "DDInp TIMESTAMP, NDOut VARCHAR, DDOut TIMESTAMP, OwnNum VARCHAR"},
      {"BASFSUM", "UK VARCHAR pk1, UC VARCHAR, Dch TIMESTAMP, Dep VARCHAR, Fioid VARCHAR, Bal VARCHAR, NACode VARCHAR, "
                  "SumT DOUBLE PRECISION, SumM DOUBLE PRECISION, BalCost DOUBLE PRECISION"},
      {"INFONA", "NACode VARCHAR pk1, WType VARCHAR, WValue DOUBLE PRECISION, WCipher VARCHAR, SCipher VARCHAR, "
                 "Years INTEGER"},
      {"INFONAG", "GIndex INTEGER pk1, GName VARCHAR, GLevel INTEGER, NACode VARCHAR"},
      {"Classgroups", "CGCode VARCHAR pk1, GNumber VARCHAR, GName VARCHAR, GMinPeriod INTEGER, GMaxPeriod INTEGER"},
      {"Groups", "New_ID VARCHAR pk1, CGCode VARCHAR, GName VARCHAR"},
      {"Classsubgroups", "CSCode VARCHAR pk1, GroupID VARCHAR, SName VARCHAR, Comment VARCHAR"},
      {"Codes", "ID VARCHAR pk1, Code_ID VARCHAR, Code VARCHAR"},
      {"BF_O", "ID VARCHAR pk1, Obj_Name VARCHAR, Owner INTEGER, FabNum VARCHAR, MadeY VARCHAR, ND_Inp VARCHAR, "
               "DD_Inp TIMESTAMP, ND_Out VARCHAR, DD_Out TIMESTAMP"},
      {"BF_Norm", "book_ID VARCHAR pk1, ID VARCHAR pk2, norm_Index INTEGER, norm_Level INTEGER, Name VARCHAR, "
                  "Norm_Code VARCHAR, Norm_Type VARCHAR, Norm DOUBLE PRECISION, use_Min INTEGER, use_Max INTEGER, "
                  "Comment VARCHAR"},
      {"BF_W", "ID VARCHAR pk1, Obj_ID VARCHAR, Date_begin TIMESTAMP, Doc_begin VARCHAR, Obj_Num VARCHAR, "
               "Depo_ID VARCHAR, Pers_ID VARCHAR, Acc_ID VARCHAR, Date_end TIMESTAMP, Doc_end VARCHAR"},
      {"BF_H", "ID VARCHAR pk1, Obj_ID VARCHAR, Date_begin TIMESTAMP, Doc_begin VARCHAR, Norm_ID VARCHAR, "
               "Norm_Code VARCHAR, Norm DOUBLE PRECISION, Norm_Type VARCHAR, Date_end TIMESTAMP, Doc_end VARCHAR"},
      {"BF_S", "ID VARCHAR pk1, Obj_ID VARCHAR, Date_S TIMESTAMP, Cost_begin DOUBLE PRECISION, "
               "SumT_begin DOUBLE PRECISION, SumM DOUBLE PRECISION, Cost_end DOUBLE PRECISION, "
               "SumT_end DOUBLE PRECISION, ACost DOUBLE PRECISION, rec_Lock VARCHAR"},
  };
  // Nine and five statements together match the fourteen tables listed above.
  EXPECT_EQ(SchemaStatements(SchemaLayout::EarlierRelease).size(), 9u);
  EXPECT_EQ(SchemaStatements(SchemaLayout::CurrentRelease).size(), 5u);
  EXPECT_TRUE(SchemaSql(SchemaLayout::EarlierRelease).contains("CREATE TABLE BASFSUM"));
  for (SchemaLayout layout : {SchemaLayout::EarlierRelease, SchemaLayout::CurrentRelease})
    for (const QString& statement : SchemaStatements(layout)) {
      EXPECT_TRUE(statement.startsWith("CREATE TABLE ")) << statement.toStdString();
      // With no semicolon inside, an entry holds a single statement and can be run by itself.
      EXPECT_FALSE(statement.contains(';'));
    }

  QTemporaryDir dir;
  // Declared after dir, so it is destroyed first and the connection is closed before the directory
  // is removed. The other tests keep the same order.
  const Db db(WriteDemo(dir, "layout.db", Options(1, 5, 1)));
  std::set<std::string> tables;
  for (const auto& row : db.Query("SELECT name FROM sqlite_master WHERE type = 'table'")) tables.insert(row[0]);
  std::set<std::string> expectedTables;
  for (const auto& entry : expected) expectedTables.insert(entry.first);
  // Comparing whole sets also catches a table that exists in the database but is not in the list.
  EXPECT_EQ(tables, expectedTables);
  for (const auto& [table, columns] : expected) {
    std::string actual;
    for (const auto& row : db.Query("PRAGMA table_info(" + table + ")")) {
      if (!actual.empty()) actual += ", ";
      actual += row[1] + " " + row[2] + (row[5] != "0" ? " pk" + row[5] : "");
    }
    EXPECT_EQ(actual, columns) << table;
  }
}

TEST(DemoDatabase, HasThePatchLevelAndEmptyCurrentRelease) {
  QTemporaryDir dir;
  const Db db(WriteDemo(dir, "param.db", Options(1, 20, 1)));
  // The full result is compared, so a second row in Param would fail the test too.
  EXPECT_EQ(db.Query("SELECT Owner, Item, AValue FROM Param"), (Rows{{"0", "PATCH", "patch40"}}));
  for (const QString& table : SchemaTables(SchemaLayout::CurrentRelease))
    EXPECT_EQ(db.Count("SELECT COUNT(*) FROM " + table.toStdString()), 0) << table.toStdString();
}

// Works on the caller's own connection, here in memory, without going through Write. The layouts
// have to exist before Fill can insert rows.
TEST(DemoDatabase, FillsAnOpenHandle) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  DemoDatabase::CreateLayouts(db);
  const DemoSummary summary = DemoDatabase::Fill(db, Options(2, 12, 1));
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT (SELECT COUNT(*) FROM BASFUND), (SELECT COUNT(*) FROM BASFSUM)", -1,
                               &stmt, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int64(stmt, 0), 12);
  // The row count in the summary must match what is really in the table.
  EXPECT_EQ(sqlite3_column_int64(stmt, 1), summary.Rows("BASFSUM"));
  sqlite3_finalize(stmt);
  // CreateLayouts has already made these tables, so creating one of the layouts again must end in
  // an exception.
  EXPECT_THROW(DemoDatabase::CreateLayout(db, SchemaLayout::CurrentRelease), std::runtime_error);
  sqlite3_close(db);
}

TEST(DemoDatabase, CardAmountsAddUpPerObject) {
  QTemporaryDir dir;
  const Db db(WriteDemo(dir, "cards.db", Options(3, 150, 3)));
  EXPECT_EQ(db.Count("SELECT COUNT(*) FROM BASFSUM S LEFT JOIN BASFUND B ON S.UC = B.UC WHERE B.UC IS NULL"), 0);
  // An object has at most one card per date. The walk below relies on this: with two cards on one
  // date, ORDER BY UC, Dch would leave their order open and the running sums could not be checked.
  EXPECT_EQ(db.Count("SELECT COUNT(*) FROM (SELECT UC, Dch FROM BASFSUM GROUP BY UC, Dch HAVING COUNT(*) > 1)"), 0);

  std::string object;
  long long sumT = 0, cost = 0;
  int checked = 0;
  // Walks the cards object by object in date order and compares each one with the card before it,
  // whose amounts are kept in sumT and cost.
  for (const auto& row : db.Query("SELECT UC, SumT, SumM, BalCost FROM BASFSUM ORDER BY UC, Dch")) {
    for (int i = 1; i <= 3; ++i)
      if (row[i] != kNull) {
        // A stored amount must be a whole number of hundredths, apart from the tiny error of a
        // double. This makes the rounding in Kopecks harmless for the exact comparisons that
        // follow.
        ASSERT_NEAR(std::stod(row[i]) * 100, static_cast<double>(Kopecks(row[i])), 1e-6) << "not in kopecks";
      }
    // Of the three amounts only SumM may be NULL. The asserts stop the test before Kopecks would
    // throw on a missing SumT or BalCost.
    ASSERT_NE(row[1], kNull);
    ASSERT_NE(row[3], kNull);
    const long long rowSumT = Kopecks(row[1]), rowCost = Kopecks(row[3]);
    // The accumulated sum may reach the cost but not pass it.
    EXPECT_LE(rowSumT, rowCost) << row[0];
    if (row[0] == object) {
      if (row[2] != kNull) {
        // SumT already includes the card's own SumM. After a card with 1000.00, one with SumM
        // 12.50 must show 1012.50, that is 100000 + 1250 = 101250.
        EXPECT_EQ(rowSumT, sumT + Kopecks(row[2])) << "object " << row[0];
        ++checked;
      } else {
        // Without a SumM the step cannot be computed, so it is only required that the accumulated
        // sum does not fall.
        EXPECT_GE(rowSumT, sumT) << "object " << row[0];
      }
      EXPECT_GE(rowCost, cost) << "object " << row[0];
    } else if (row[2] != kNull) {
      // The first card of an object has no predecessor and may start with an amount accumulated
      // earlier, so SumT must be at least SumM and need not equal it.
      EXPECT_GE(rowSumT, Kopecks(row[2])) << "object " << row[0];
    }
    object = row[0];
    sumT = rowSumT;
    cost = rowCost;
  }
  // Keeps the test from passing on too little data. 150 objects over 36 months make 5400
  // object-months, and more than 4500 cards must have gone through the exact comparison.
  EXPECT_GT(checked, 150 * 30);
}

TEST(DemoDatabase, StoresDatesAsIsoText) {
  QTemporaryDir dir;
  const Db db(WriteDemo(dir, "dates.db", Options(5, 100, 2)));
  // The inner quotes belong to the SQL literal, as the pattern is pasted into the query. GLOB
  // tests digits by position only, so it would let 2001-02-30 through.
  const std::string pattern = "'[12][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'";
  for (const auto& [table, column] : std::vector<std::pair<std::string, std::string>>{
           {"BASFSUM", "Dch"}, {"BASFUND", "DDInp"}, {"BASFUND", "DDOut"}}) {
    const std::string where = " FROM " + table + " WHERE " + column + " IS NOT NULL";
    // Some dates must be present, otherwise the check for zero bad rows would prove nothing.
    EXPECT_GT(db.Count("SELECT COUNT(*)" + where), 0) << column;
    // Counts the rows that break the format. datetime() carries a day past the end of the month
    // over: 2001-02-30 comes back as 2001-03-02 and no longer equals the stored text.
    EXPECT_EQ(db.Count("SELECT COUNT(*)" + where + " AND NOT (typeof(" + column + ") = 'text' AND length(" + column +
                       ") = 19 AND " + column + " GLOB " + pattern + " AND datetime(" + column + ") = " + column + ")"),
              0)
        << column;
  }
  // Disposal inside the card period and after the entry.
  EXPECT_EQ(db.Count("SELECT COUNT(*) FROM BASFUND WHERE DDOut < '2001-01-01' OR DDOut >= '2003-01-01' "
                     "OR DDOut < DDInp"),
            0);
  // Two years of cards run from the start of 2001 to the end of 2002. Plain text comparison works
  // because ISO dates sort in time order, and midnight on 2001-01-01 passes since the longer text
  // sorts after its own prefix.
  EXPECT_EQ(db.Count("SELECT COUNT(*) FROM BASFSUM WHERE Dch < '2001-01-01' OR Dch >= '2003-01-01'"), 0);
}

TEST(DemoDatabase, ScalesToAboutOneCardRowPerObjectAndMonth) {
  QTemporaryDir dir;
  const DemoSummary summary = DemoDatabase::Write(dir.filePath("scale.db"), Options(11, 400, 4));
  // Opened only after Write has returned, so the counts come from the finished file and can be
  // held against the summary.
  const Db db(dir.filePath("scale.db"));
  EXPECT_EQ(summary.Rows("BASFUND"), 400);
  EXPECT_EQ(summary.Rows("BASFSUM"), db.Count("SELECT COUNT(*) FROM BASFSUM"));
  // One card per object and month would be 400 * 12 * 4 = 19200 rows. The limits allow from about
  // 17280 to 20160.
  const double ratio = static_cast<double>(summary.Rows("BASFSUM")) / (400 * 12 * 4);
  EXPECT_GT(ratio, 0.9);
  EXPECT_LT(ratio, 1.05);
  EXPECT_TRUE(summary.Text().startsWith("BASFUND 400, BASFSUM ")) << summary.Text().toStdString();
}

// The default database gives every transfer its interesting cases, and the
// source queries of the transfers run on it word for word.
TEST(DemoDatabase, DefaultDataExercisesTheTransfers) {
  QTemporaryDir dir;
  const Db db(WriteDemo(dir, "default.db", DemoOptions()));
  const long long objects = db.Count("SELECT COUNT(*) FROM BASFUND");
  const long long disposed = db.Count("SELECT COUNT(*) FROM BASFUND WHERE DDOut IS NOT NULL");
  EXPECT_EQ(objects, 200);
  // Between 8 and 17 percent of the 200 objects are disposed of. The range leaves room for changes
  // in the generator while keeping both kinds of object well represented.
  EXPECT_GE(disposed, 16);
  EXPECT_LE(disposed, 34);
  const std::string cards = " FROM BASFSUM S JOIN BASFUND B ON S.UC = B.UC ";
  // The first seven characters of a date are its year and month, such as 2001-01, so months can be
  // compared as text.
  const std::string month = "substr(S.Dch, 1, 7)";
  // Cards in the month of disposal, and on the next line cards from later months. Objects still in
  // use have a NULL DDOut, match neither comparison and drop out.
  EXPECT_GT(db.Count("SELECT COUNT(DISTINCT S.UC)" + cards + "WHERE " + month + " = substr(B.DDOut, 1, 7)"), 3);
  EXPECT_GT(db.Count("SELECT COUNT(DISTINCT S.UC)" + cards + "WHERE " + month + " > substr(B.DDOut, 1, 7)"), 1);
  // Counts object-months that hold more than one card, a case a transfer working month by month
  // has to deal with.
  EXPECT_GT(db.Count("SELECT COUNT(*) FROM (SELECT UC FROM BASFSUM GROUP BY UC, substr(Dch, 1, 7) "
                     "HAVING COUNT(*) > 1)"),
            100);
  EXPECT_GT(db.Count("SELECT COUNT(*) FROM BASFSUM WHERE SumM IS NULL"), 5);
  // The outer join leaves the INFONA side NULL where a card's NACode has no entry there; at least
  // one such card must exist.
  EXPECT_GT(db.Count("SELECT COUNT(*) FROM BASFSUM S LEFT JOIN INFONA I ON S.NACode = I.NACode "
                     "WHERE I.NACode IS NULL"),
            0);
  // Ciphers longer than six characters and, in the next check, those of up to six must both occur
  // on cards.
  EXPECT_GT(db.Count("SELECT COUNT(*) FROM BASFSUM S JOIN INFONA I ON S.NACode = I.NACode "
                     "WHERE length(I.SCipher) > 6"),
            0);
  EXPECT_GT(db.Count("SELECT COUNT(*) FROM BASFSUM S JOIN INFONA I ON S.NACode = I.NACode "
                     "WHERE length(I.SCipher) <= 6"),
            0);
  EXPECT_GT(db.Count("SELECT COUNT(DISTINCT UC) FROM (SELECT UC, Dep FROM BASFSUM GROUP BY UC, Dep)"), 20);
  // Some group names carry leading or trailing spaces, which trim() reveals.
  EXPECT_GT(db.Count("SELECT COUNT(*) FROM INFONAG WHERE GName <> trim(GName)"), 2);
  // Some rows of INFONAG have no matching norm. The inner join of the norms query below leaves
  // them out.
  EXPECT_GT(db.Count("SELECT COUNT(*) FROM INFONAG G LEFT JOIN INFONA N ON G.NACode = N.NACode "
                     "WHERE N.NACode IS NULL"),
            0);

  // The source queries, as Parts 4.2, 4.3, 5.1, 5.2 and 5.3 give them.
  const Rows norms = db.Query(
      "SELECT G.GName, N.WType, N.WValue, N.WCipher, G.GLevel, G.GIndex, N.SCipher, N.Years, N.NACode"
      "\r\n FROM INFONAG AS G INNER JOIN INFONA AS N ON G.NACode = N.NACode"
      "\r\n ORDER BY G.GIndex");
  std::set<std::string> normKeys;
  // Column 8 is N.NACode. If two groups pointed to the same norm, the join would return that code
  // twice, and the set would end up smaller than the row count.
  for (const auto& row : norms) normKeys.insert(row[8]);
  EXPECT_GT(norms.size(), 30u);
  EXPECT_EQ(normKeys.size(), norms.size()) << "BF_Norm keys of the norms must be unique";

  const Rows classification = db.Query(
      "SELECT CG.GNumber, CG.GName AS Name1, CG.GMinPeriod, CG.GMaxPeriod, G.GName AS Name2, CS.SName AS Name3, "
      "CS.Comment, C.Code, CG.CGCode AS Level1_ID, G.New_ID AS Level2_ID, CS.CSCode AS Level3_ID, C.ID AS Level4_ID"
      "\r\n FROM Codes AS C INNER JOIN ((Classgroups AS CG INNER JOIN Groups AS G ON CG.CGCode = G.CGCode) "
      "INNER JOIN Classsubgroups AS CS ON G.New_ID = CS.GroupID) ON C.Code_ID = CS.CSCode"
      "\r\n ORDER BY CG.GNumber, G.GName, CS.SName, C.Code");
  EXPECT_GT(classification.size(), 40u);
  // The joins go through primary keys, so a code can match at most one chain of subgroup, group
  // and class group. Fewer rows than Codes has therefore means that some codes lack a complete
  // chain and are dropped.
  EXPECT_LT(classification.size(), static_cast<size_t>(db.Count("SELECT COUNT(*) FROM Codes")));

  const long long records = db.Count("SELECT COUNT(*) FROM BASFSUM");
  // UC is the primary key of BASFUND, so the join cannot multiply cards, and an equal row count
  // shows that none is lost.
  EXPECT_EQ(db.Query("SELECT W.UK, W.UC, W.Dch, W.Dep, W.Fioid, W.Bal, B.OwnNum, B.DDInp, B.DDOut"
                     "\r\n FROM BASFSUM AS W INNER JOIN BASFUND AS B ON W.UC = B.UC"
                     "\r\n ORDER BY W.UC, W.Dch")
                .size(),
            static_cast<size_t>(records));
  // The left join matters here: cards whose NACode is missing from INFONA, shown above to exist,
  // stay in the result with NULL norm fields. An inner join would return fewer rows than there are
  // cards.
  EXPECT_EQ(db.Query("SELECT W.UK, W.UC, W.Dch, W.NACode, B.DDInp, B.DDOut, I.WType, I.WValue, I.WCipher, I.SCipher"
                     "\r\n FROM (BASFSUM AS W INNER JOIN BASFUND AS B ON W.UC = B.UC) LEFT JOIN INFONA AS I ON "
                     "W.NACode = I.NACode"
                     "\r\n ORDER BY W.UC, W.Dch")
                .size(),
            static_cast<size_t>(records));
  // SumTStart is the accumulated sum before the card's own amount. It is NULL where SumM is NULL,
  // but the row itself is still returned and counted.
  EXPECT_EQ(db.Query("SELECT S.UK, S.UC, S.Dch, S.SumT, S.SumM, S.BalCost, S.SumT-S.SumM AS SumTStart, "
                     "S.BalCost AS CostStart, B.DDOut"
                     "\r\n FROM BASFSUM AS S INNER JOIN BASFUND AS B ON S.UC = B.UC"
                     "\r\n ORDER BY S.UC, S.Dch")
                .size(),
            static_cast<size_t>(records));
}

// The existing file is deliberately not a database. Its text must survive a refused call
// unchanged, and with force it must give way to a complete new database.
TEST(DemoDatabase, RefusesToOverwriteWithoutForce) {
  QTemporaryDir dir;
  const QString path = dir.filePath("existing.db");
  {
    // The inner block closes the file, which flushes the text to disk before Write looks at the
    // path.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("keep me");
  }
  EXPECT_THROW(DemoDatabase::Write(path, Options(1, 10, 1)), std::runtime_error);
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("keep me"));
  }
  DemoOptions force = Options(1, 10, 1);
  force.force = true;
  EXPECT_EQ(DemoDatabase::Write(path, force).Rows("BASFUND"), 10);
  EXPECT_EQ(Db(path).Count("SELECT COUNT(*) FROM BASFUND"), 10);
  // No temporary file may stay beside the target after a successful write.
  EXPECT_FALSE(QFile::exists(path + ".kormil-demo-tmp"));

  // Zero years is a bad argument and gives another exception type than the refused overwrite, so
  // callers can tell them apart. The target file must not appear in that case.
  EXPECT_THROW(DemoDatabase::Write(dir.filePath("bad.db"), Options(1, 10, 0)), std::invalid_argument);
  EXPECT_FALSE(QFile::exists(dir.filePath("bad.db")));
}
