// A text is carried byte for byte, or it is marked as no text. A value whose
// bytes are not UTF-8 (a database that kept its texts in a single-byte code
// page) keeps its exact bytes in the loaded rows and is marked unreadable.
#include "data/qor/QorColumn.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using Unreadable = QorColumn::Unreadable;

// ---------------------------------------------------------------- the UTF-8 rule

struct Utf8Case {
  const char* name;
  QByteArray bytes;
  bool utf8;
};

TEST(Utf8Rule, TellsWellFormedUtf8FromEveryOtherByteSequence) {
  const Utf8Case cases[] = {
      {"empty", "", true},
      {"ascii longer than a word", "0123456789abcdefXYZ", true},
      {"cyrillic", "Станок токарный", true},
      {"byte-order mark", "\xEF\xBB\xBF" "abc", true},
      {"nul bytes", QByteArray("a\0b\0\0\0\0\0\0\0\0c", 12), true},
      {"last code point", "\xF4\x8F\xBF\xBF", true},
      {"below the surrogates", "\xED\x9F\xBF", true},
      {"above the surrogates", "\xEE\x80\x80", true},
      {"first three-byte", "\xE0\xA0\x80", true},
      {"first four-byte", "\xF0\x90\x80\x80", true},
      {"windows-1251", "\xD1\xF2\xE0\xED\xEE\xEA", false},
      {"cut short at the end", "abc\xD0", false},
      {"three-byte cut short", "\xE2\x82", false},
      {"four-byte cut short", "\xF0\x9F\x98", false},
      {"lone continuation byte", "a\x80" "b", false},
      {"overlong two-byte", "\xC0\xAF", false},
      {"overlong two-byte C1", "\xC1\xBF", false},
      {"overlong three-byte", "\xE0\x9F\xBF", false},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"last surrogate", "\xED\xBF\xBF", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"lead byte F5", "\xF5\x80\x80\x80", false},
      {"byte FF", "\xFF", false},
      {"bad byte after a word of ascii", "abcdefgh\xFF", false},
      {"bad byte at the end of a second word", "abcdefghijklmno\xC3", false},
      {"sequence broken by ascii", "\xD0" "a", false},
  };
  QorColumn column(QStringLiteral("T"), TqorFieldType::Text);
  for (const Utf8Case& c : cases) {
    column.AppendText(c.bytes);
    const uint32_t row = column.Size() - 1;
    EXPECT_EQ(column.UnreadableAt(row), c.utf8 ? Unreadable::No : Unreadable::NotUtf8) << c.name;
    EXPECT_EQ(column.TextAt(row), QByteArrayView(c.bytes)) << c.name;  // kept as they came either way
    EXPECT_FALSE(column.IsNull(row)) << c.name;
  }
}

// Qt's own check is strict as well: on random sequences of the bytes that
// decide (leads, continuations of every range, ASCII runs across words) the
// two never disagree.
TEST(Utf8Rule, AgreesWithQtOnRandomByteSequences) {
  const unsigned char alphabet[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                    0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  std::mt19937 random(20240601);
  std::uniform_int_distribution<int> length(0, 24), pick(0, sizeof alphabet - 1), asciiRun(0, 3);
  QorColumn column(QStringLiteral("T"), TqorFieldType::Text);
  int valid = 0;
  for (int i = 0; i < 20000; ++i) {
    QByteArray bytes;
    for (int n = length(random); bytes.size() < n;) {
      if (asciiRun(random) == 0) bytes += QByteArray(9, 'x');
      bytes += static_cast<char>(alphabet[pick(random)]);
    }
    column.AppendText(bytes);
    const bool utf8 = QByteArrayView(bytes).isValidUtf8();
    valid += utf8;
    ASSERT_EQ(column.UnreadableAt(column.Size() - 1) == Unreadable::No, utf8) << bytes.toHex(' ').toStdString();
  }
  EXPECT_GT(valid, 1000);  // both kinds were drawn often
  EXPECT_LT(valid, 19000);
}

}  // namespace
