// Rows of a COPY stream in its binary form, decoded without a server: the
// pieces the stream arrives in may cut it anywhere, and a stream of the
// wrong shape fails with the reason.
#include "data/postgres/QorPgBinary.h"
#include "data/postgres/QorPgCopyRows.h"
#include "data/postgres/QorPgTypes.h"
#include "data/store/QorRowSet.h"
#include "data/qor/TqorError.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace QorPgBinary;

// A field of a row: its bytes, or null.
using Field = std::optional<QByteArray>;

// Integers travel most significant byte first in COPY's binary form, so Int4(1) is the bytes 00 00
// 00 01.
QByteArray Int4(int32_t value) {
  QByteArray out;
  AppendBig(out, value);
  return out;
}

// A row is a 16-bit count of fields, then for each field a 32-bit length and its bytes. A null is
// the length -1 with no bytes after it, which keeps it apart from an empty text of length 0.
// Row({Int4(1), "a"}) takes 2 + (4 + 4) + (4 + 1) = 15 bytes.
QByteArray Row(const std::vector<Field>& fields) {
  QByteArray out;
  AppendBig(out, static_cast<int16_t>(fields.size()));
  for (const Field& field : fields) {
    AppendBig(out, static_cast<int32_t>(field ? field->size() : -1));
    if (field) out += *field;
  }
  return out;
}

QByteArray Head() { return QByteArray(kHeader, kHeaderSize); }

QByteArray Trailer() {
  QByteArray out;
  AppendBig(out, kTrailer);
  return out;
}

// A row set of an integer and a text column and its decoder.
struct Target {
  // The decoder is built over this set's columns, so the set is declared first and outlives it.
  QorRowSet rows;
  std::optional<QorPgCopyRows> decoder;
  Target() {
    const int number = rows.AddColumn(QStringLiteral("n"), QorPgLoadColumn::FieldTypeOf(kPgInt4));
    const int text = rows.AddColumn(QStringLiteral("t"), QorPgLoadColumn::FieldTypeOf(kPgText));
    decoder.emplace(std::vector<QorPgLoadColumn>{{rows.Column(number), kPgInt4}, {rows.Column(text), kPgText}},
                    QorPgCopyRows::Form::Binary);
  }
  QStringList Cells() const {
    QStringList out;
    for (uint32_t r = 0; r < rows.RowCount(); ++r)
      out << QString::fromUtf8(rows.Column(0).TextFormAt(r) + '|' +
                               (rows.Column(1).IsNull(r) ? QByteArray("<null>") : rows.Column(1).TextFormAt(r)));
    return out;
  }
};

TEST(PgCopyRowsTest, RowsCutAnywhereBetweenPiecesArriveWhole) {
  const QByteArray stream = Head() + Row({Int4(1), QByteArray("один")}) + Row({Int4(-2), std::nullopt}) +
                            Row({std::nullopt, QByteArray("")}) + Trailer();
  const QStringList expected{"1|один", "-2|<null>", "|"};
  // The pieces are [0, first), [first, second) and [second, end), and are empty where two cuts
  // fall together. The first cut visits each byte position; the second moves by three to keep the
  // number of pairs down. Each pair needs a fresh Target, as a decoder carries unfinished input
  // from one call to the next.
  for (qsizetype first = 0; first <= stream.size(); ++first) {
    for (qsizetype second = first; second <= stream.size(); second += 3) {
      SCOPED_TRACE(testing::Message() << "cut at " << first << " and " << second);
      Target target;
      // Decode returns the rows completed by this piece, so a row cut in two is counted by the
      // call that brings its end, and the three results add up to 3.
      size_t rows = target.decoder->Decode(QByteArrayView(stream).first(first));
      rows += target.decoder->Decode(QByteArrayView(stream).sliced(first, second - first));
      rows += target.decoder->Decode(QByteArrayView(stream).sliced(second));
      ASSERT_EQ(rows, 3u);
      ASSERT_NO_THROW(target.decoder->CheckEnded());
      ASSERT_EQ(target.Cells(), expected);
    }
  }
}

TEST(PgCopyRowsTest, AStreamOfTheWrongShapeFailsWithTheReason) {
  const auto failure = [](const QByteArray& stream) {
    Target target;
    try {
      target.decoder->Decode(stream);
      target.decoder->CheckEnded();
    } catch (const TqorError& error) {
      return error.Message();
    }
    return QString();
  };
  const QByteArray one = Row({Int4(1), QByteArray("a")});
  EXPECT_EQ(failure(Head() + one + Trailer()), QString());
  EXPECT_TRUE(failure(Head() + one).contains(QStringLiteral("оборвались"))) << "no end mark";
  // The text's one byte is gone but its length still says 1, so the decoder takes the first byte
  // of the end mark for it. The single byte left is too short for a field count.
  EXPECT_TRUE(failure(Head() + one.chopped(1) + Trailer()).contains(QStringLiteral("оборвались")));
  EXPECT_TRUE(failure(Head() + Row({Int4(1)}) + Trailer()).contains(QStringLiteral("с 1 полями вместо 2")));
  // The false signature is 11 bytes long like the real one, so the rest of the header keeps its
  // place and the signature alone is wrong.
  EXPECT_TRUE(failure("PGCOPY\nXX\r\n" + Head().sliced(11) + one + Trailer()).contains(QStringLiteral("не в двоичном")));
  EXPECT_TRUE(failure(Head() + Row({QByteArray("12"), QByteArray("a")}) + Trailer()).contains(QStringLiteral("2 байт")));
}

}  // namespace
