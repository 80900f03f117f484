/*
 * Appends what is known about a record's key to a failure reason as Russian text, and parses that
 * text back out. Text and Find share one table of phrases, so changing a phrase changes both
 * directions, and reasons written with the old wording are no longer recognised.
 */
#include "data/qor/QorKeyNote.h"

#include <QRegularExpression>
#include <array>

namespace {

struct Form {
  QorKeyNote::Kind kind;
  const char* before;  // UTF-8, the key follows
  const char* after;
};

constexpr std::array<Form, 3> kForms{{
    {QorKeyNote::Kind::InTable, "; в таблице уже есть запись с ключом «", "»"},
    {QorKeyNote::Kind::TwiceInSave, "; ключ «", "» дважды среди сохраняемых записей"},
    {QorKeyNote::Kind::Record, "; запись с ключом «", "»"},
}};

}  // namespace

QString QorKeyNote::Text() const {
  for (const Form& form : kForms)
    if (form.kind == kind) return QString::fromUtf8(form.before) + key + QString::fromUtf8(form.after);
  return QString();
}

std::optional<QorKeyNote> QorKeyNote::Find(const QString& reason, QString* rest) {
  for (const Form& form : kForms) {
    // The engine's words come first and hold no note; the key, last, may
    // hold anything.
    const QRegularExpression note(
        QStringLiteral("^(.*?)") + QRegularExpression::escape(QString::fromUtf8(form.before)) + QStringLiteral("(.*)") +
            QRegularExpression::escape(QString::fromUtf8(form.after)) + QLatin1Char('$'),
        QRegularExpression::DotMatchesEverythingOption);
    // The first group is lazy and the key greedy, so the split falls at the earliest opening
    // phrase and a key that itself holds » still comes back whole.
    const QRegularExpressionMatch match = note.match(reason);
    if (!match.hasMatch()) continue;
    // Set only on a match; without a note the caller's string keeps its value.
    if (rest != nullptr) *rest = match.captured(1);
    return QorKeyNote{form.kind, match.captured(2)};
  }
  return std::nullopt;
}
