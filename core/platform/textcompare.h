#pragma once

#include <QCollator>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <utility>

namespace arklet {

/// The order users expect of sorted names: runs of digits by value, letter case only between names that
/// are otherwise equal, the rules of the locale.
class LocalizedStandardOrder
{
public:
    /// The order of the current default locale.
    LocalizedStandardOrder();
    explicit LocalizedStandardOrder(const QLocale &locale);

    /// The locale whose rules apply.
    QLocale locale() const { return m_locale; }

    /// Negative, zero or positive as `a` sorts before, with or after `b`.
    int compare(QStringView a, QStringView b) const;
    bool lessThan(QStringView a, QStringView b) const { return compare(a, b) < 0; }

    /// The indexes of `texts` in sorted order; texts that compare equal keep their order.
    QList<qsizetype> sortedOrder(const QStringList &texts) const;

    /// Sorts `items` by the text `key` gives for each; equal texts keep their order.
    template <typename T, typename Key> void sort(QList<T> &items, Key key) const
    {
        QStringList texts;
        texts.reserve(items.size());
        for (const auto &item : std::as_const(items))
            texts.append(key(item));
        QList<T> sorted;
        sorted.reserve(items.size());
        for (const qsizetype index : sortedOrder(texts))
            sorted.append(std::move(items[index]));
        items = std::move(sorted);
    }

private:
    QLocale m_locale;
    QCollator m_ignoringCase;
    QCollator m_withCase;
};

/// Folds a text for the search that ignores letter case and diacritics, the same in every locale:
/// canonical decomposition, accents dropped, case folded.
QString foldForSearch(QStringView text);

/// Whether `needle` occurs in `text` as a substring, ignoring letter case and diacritics.
bool containsIgnoringCaseAndDiacritics(QStringView text, QStringView needle);

} // namespace arklet
