#include "textcompare.h"

#include <QCollatorSortKey>
#include <algorithm>
#include <vector>

namespace arklet {

namespace {

// Qt's collator for the C locale compares code points and ignores numeric mode, which would put "repo10"
// before "repo2" for anyone who runs with LANG=C; the root collation of English is the neutral choice.
QLocale collationLocale(const QLocale &locale)
{
    if (locale.language() == QLocale::C)
        return QLocale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

QCollator makeCollator(const QLocale &locale, Qt::CaseSensitivity caseSensitivity)
{
    QCollator collator(collationLocale(locale));
    collator.setNumericMode(true);
    collator.setCaseSensitivity(caseSensitivity);
    return collator;
}

} // namespace

LocalizedStandardOrder::LocalizedStandardOrder()
    : LocalizedStandardOrder(QLocale())
{ }

LocalizedStandardOrder::LocalizedStandardOrder(const QLocale &locale)
    : m_locale(locale)
    , m_ignoringCase(makeCollator(locale, Qt::CaseInsensitive))
    , m_withCase(makeCollator(locale, Qt::CaseSensitive))
{ }

int LocalizedStandardOrder::compare(QStringView a, QStringView b) const
{
    const int result = m_ignoringCase.compare(a, b);
    return result != 0 ? result : m_withCase.compare(a, b);
}

QList<qsizetype> LocalizedStandardOrder::sortedOrder(const QStringList &texts) const
{
    // One sort key per text instead of a full collation per comparison: sorting thousands of names
    // this way is several times faster.
    std::vector<QCollatorSortKey> keys;
    keys.reserve(texts.size());
    for (const auto &text : texts)
        keys.push_back(m_ignoringCase.sortKey(text));

    QList<qsizetype> order(texts.size());
    for (qsizetype i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const int result = keys[a].compare(keys[b]);
        return result != 0 ? result < 0 : m_withCase.compare(texts[a], texts[b]) < 0;
    });
    return order;
}

QString foldForSearch(QStringView text)
{
    // Names on GitHub are plain ASCII, so most texts need no decomposition at all.
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii) {
        QString folded(text.size(), Qt::Uninitialized);
        QChar *out = folded.data();
        for (const QChar c : text)
            *out++ = (c >= u'A' && c <= u'Z') ? QChar(c.unicode() + (u'a' - u'A')) : c;
        return folded;
    }

    const QString decomposed = text.toString().normalized(QString::NormalizationForm_D);
    QString stripped(decomposed.size(), Qt::Uninitialized);
    QChar *out = stripped.data();
    for (qsizetype i = 0; i < decomposed.size(); ++i) {
        const QChar c = decomposed.at(i);
        const bool pair
            = c.isHighSurrogate() && i + 1 < decomposed.size() && decomposed.at(i + 1).isLowSurrogate();
        const char32_t codePoint = pair ? QChar::surrogateToUcs4(c, decomposed.at(i + 1)) : c.unicode();
        // Accents are non-spacing or enclosing marks; spacing marks are vowel signs in Indic scripts,
        // dropping them would change the letters.
        const auto category = QChar::category(codePoint);
        const bool keep = category != QChar::Mark_NonSpacing && category != QChar::Mark_Enclosing;
        if (keep)
            *out++ = c;
        if (pair) {
            ++i;
            if (keep)
                *out++ = decomposed.at(i);
        }
    }
    stripped.truncate(out - stripped.constData());
    return stripped.toCaseFolded();
}

bool containsIgnoringCaseAndDiacritics(QStringView text, QStringView needle)
{
    return foldForSearch(text).contains(foldForSearch(needle));
}

} // namespace arklet
