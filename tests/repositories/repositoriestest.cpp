/*
 * Tests the repository list's ordering, text search and filtering with Qt Test, mostly as
 * data-driven pairs: a *_data slot adds rows and the matching slot reads them back through QFETCH.
 * Small helpers build Repository values from "owner/name" strings and turn results into id or
 * login lists, so each check covers order as well as membership. LocalizedStandardOrder and
 * containsIgnoringCaseAndDiacritics are tested directly. RepositoryFilter is then tested on a
 * shared ten-repository fixture, both as a plain list and through RepositorySearchIndex. Several
 * tests switch the default QLocale, so the slots set it to en_US before the first test and again
 * after each one.
 */
#include "model/repository.h"
#include "model/repositoryfilter.h"
#include "model/repositorysearchindex.h"
#include "platform/textcompare.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace arklet;

using OptionalText = std::optional<QString>;
// Registers std::optional<QString> with the meta-type system; QTest::addColumn and QFETCH need
// that to carry the optional owner and signed-in login columns.
Q_DECLARE_METATYPE(OptionalText)

namespace {

using Kind = RepositoryOwner::Kind;

// Splits fullName at the first slash: "octo-org/tools" gives login "octo-org" and name "tools",
// and text after a second slash would stay in the name. The clone URL is built from fullName and
// both flags are false. An omitted summary stays absent (std::nullopt), not empty, and
// recordEquality shows that these are different values.
Repository repo(qint64 id, const QString &fullName, OptionalText summary = {}, Kind kind = Kind::user)
{
    const QString login = fullName.section(u'/', 0, 0);
    const QString name = fullName.section(u'/', 1);
    return Repository(id, name, fullName, RepositoryOwner(login, kind), false, false,
                      QUrl(u"https://github.com/"_s + fullName + u".git"_s), std::move(summary));
}

// Covers the search rules (name or summary, accents, owners that only share a prefix) and the order.
QList<Repository> fixture()
{
    // Ids are listed out of sorted order, so an expected id list in apply_data reads as the sorted
    // result: sorting everything gives 9 "A/y", 8 "a/z", 7 "b/x", 3, 10, then 6, 5, 4 for repo1,
    // Repo2, repo10, and finally 2 before 1.
    return {
        repo(1, u"octo-org/tools"_s, u"DevOps scripts"_s, Kind::organization),
        repo(2, u"octo-org-2/tools"_s, {}, Kind::organization),
        repo(3, u"me/Café-notes"_s),
        repo(4, u"o/repo10"_s),
        repo(5, u"o/Repo2"_s, u"Ops handbook"_s),
        repo(6, u"o/repo1"_s),
        repo(7, u"b/x"_s),
        repo(8, u"a/z"_s),
        repo(9, u"A/y"_s),
        repo(10, u"me/dotfiles"_s, u"My café setup"_s),
    };
}

// Keeps the order of the input, so comparing against an expected list also checks the sort.
QList<qint64> ids(const QList<Repository> &repositories)
{
    QList<qint64> result;
    for (const auto &repository : repositories)
        result.append(repository.id());
    return result;
}

// Same as ids, for owner logins.
QStringList logins(const QList<RepositoryOwner> &owners)
{
    QStringList result;
    for (const auto &owner : owners)
        result.append(owner.login);
    return result;
}

// sortedOrder answers with indices into texts rather than a sorted copy; this maps each index back
// to its text. For {"b","a","b","a","a"} the indices are {1,3,4,0,2}, giving "a","a","a","b","b".
QStringList sortedTexts(const QStringList &texts, const QLocale &locale)
{
    QStringList result;
    for (const qsizetype index : LocalizedStandardOrder(locale).sortedOrder(texts))
        result.append(texts.at(index));
    return result;
}

} // namespace

class RepositoriesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Sorting and the filter read the default locale, so every test starts from en_US.
    void initTestCase() { QLocale::setDefault(QLocale(u"en_US"_s)); }
    // Runs after each test; without it, the Turkish or Swedish default set by a search or locale
    // test would change the order expected by the tests that follow.
    void cleanup() { QLocale::setDefault(QLocale(u"en_US"_s)); }

    void localizedStandardOrder_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("expected");
        // Expected result of two rows: digit runs compare by value, so 2 sorts before 10, and the
        // capital R of "Repo2" does not move it.
        const QStringList numbers{u"o/repo1"_s, u"o/Repo2"_s, u"o/repo10"_s};
        QTest::newRow("numbers by value")
            << u"en_US"_s << QStringList{u"o/repo10"_s, u"o/Repo2"_s, u"o/repo1"_s} << numbers;
        // Letter case matters only when the letters are otherwise equal; here "y" against "z"
        // already decides, so "A/y" comes before "a/z".
        QTest::newRow("case only between equal names")
            << u"en_US"_s << QStringList{u"b/x"_s, u"a/z"_s, u"A/y"_s}
            << QStringList{u"A/y"_s, u"a/z"_s, u"b/x"_s};
        // The tie is decided by letter case, not by the order the names came in.
        QTest::newRow("case tie, lower first")
            << u"en_US"_s << QStringList{u"a/x"_s, u"A/x"_s} << QStringList{u"a/x"_s, u"A/x"_s};
        // Same pair in the other input order; the result must not change, so the tie is not left
        // to input order.
        QTest::newRow("case tie, upper first")
            << u"en_US"_s << QStringList{u"A/x"_s, u"a/x"_s} << QStringList{u"a/x"_s, u"A/x"_s};
        // The accent is a weaker difference than a letter: "cafe" precedes "café", yet "café"
        // precedes "cafes" because the extra "s" outweighs the accent.
        QTest::newRow("accent after the plain letter")
            << u"en_US"_s << QStringList{u"cafes"_s, u"café"_s, u"cafe"_s}
            << QStringList{u"cafe"_s, u"café"_s, u"cafes"_s};
        // Locale-specific collation: under en_US "ä" sorts with "a", so "äpple" comes first.
        QTest::newRow("English puts ä with a")
            << u"en_US"_s << QStringList{u"zebra"_s, u"äpple"_s, u"banan"_s}
            << QStringList{u"äpple"_s, u"banan"_s, u"zebra"_s};
        // The same texts under sv_SE, where "ä" is a letter after "z".
        QTest::newRow("Swedish puts ä after z")
            << u"sv_SE"_s << QStringList{u"zebra"_s, u"äpple"_s, u"banan"_s}
            << QStringList{u"banan"_s, u"zebra"_s, u"äpple"_s};
        // Running with LANG=C must not fall back to comparing code points.
        QTest::newRow("C locale still natural")
            << u"C"_s << QStringList{u"o/repo10"_s, u"o/Repo2"_s, u"o/repo1"_s} << numbers;
    }

    // Checks all three entry points against each expected list: sortedOrder through sortedTexts,
    // then lessThan and compare on every adjacent pair. Comparing the later item with the earlier
    // one must give a positive value, so compare is checked in the reverse direction, not only as
    // a mirror of lessThan.
    void localizedStandardOrder()
    {
        QFETCH(QString, locale);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, expected);
        const QLocale qlocale(locale);
        QCOMPARE(sortedTexts(texts, qlocale), expected);
        const LocalizedStandardOrder order(qlocale);
        for (qsizetype i = 0; i + 1 < expected.size(); ++i) {
            QVERIFY(order.lessThan(expected[i], expected[i + 1]));
            QVERIFY(order.compare(expected[i + 1], expected[i]) > 0);
        }
    }

    // Equal texts keep their input order: the three "a" come out as indices 1, 3, 4 and the two
    // "b" as 0, 2.
    void localizedStandardOrderIsStable()
    {
        const QStringList texts{u"b"_s, u"a"_s, u"b"_s, u"a"_s, u"a"_s};
        QCOMPARE(LocalizedStandardOrder().sortedOrder(texts), (QList<qsizetype>{1, 3, 4, 0, 2}));

        // sort reorders the list in place by a key; "x/a" (2) comes before "x/A" (4) by the case
        // tie, and the two equal "x/b" keep ids 1 then 3.
        QList<Repository> items{repo(1, u"x/b"_s), repo(2, u"x/a"_s), repo(3, u"x/b"_s), repo(4, u"x/A"_s)};
        LocalizedStandardOrder().sort(items, [](const Repository &r) { return r.fullName(); });
        QCOMPARE(ids(items), (QList<qint64>{2, 4, 1, 3}));
        QCOMPARE(LocalizedStandardOrder().compare(u"same"_s, u"same"_s), 0);
    }

    void searchIgnoresCaseAndDiacritics_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("needle");
        QTest::addColumn<bool>("found");
        QTest::newRow("accent in text") << u"Café"_s << u"cafe"_s << true;
        QTest::newRow("accent in word") << u"cafe"_s << u"CAFÉ"_s << true;
        // The text spells é as "e" followed by a combining acute accent, while the needle uses the
        // single precomposed character; both forms must match.
        QTest::newRow("decomposed accent") << u"Cafe\u0301 au lait"_s << u"café au"_s << true;
        QTest::newRow("inside a word") << u"DevOps scripts"_s << u"ops"_s << true;
        QTest::newRow("several marks") << u"Phở Việt"_s << u"pho viet"_s << true;
        QTest::newRow("dotted capital I") << u"İstanbul"_s << u"istanbul"_s << true;
        // Greek capital letters must match the lower-case needle, including the word-final sigma.
        QTest::newRow("final sigma") << u"ΟΔΟΣ"_s << u"οδος"_s << true;
        QTest::newRow("other letter") << u"Café"_s << u"cafa"_s << false;
        QTest::newRow("longer than the text") << u"tool"_s << u"tools"_s << false;
        // Dropping the marks turns "résumés" into "resumes", which is still one letter longer than
        // "resume", so ignoring marks must not remove letters.
        QTest::newRow("mark is not a letter") << u"resume"_s << u"résumés"_s << false;
    }

    void searchIgnoresCaseAndDiacritics()
    {
        QFETCH(QString, text);
        QFETCH(QString, needle);
        QFETCH(bool, found);
        QCOMPARE(containsIgnoringCaseAndDiacritics(text, needle), found);
        // Independent of the user's locale: Turkish lower-cases "I" to a dotless "ı".
        QLocale::setDefault(QLocale(u"tr_TR"_s));
        // Repeats the check with Turkish as the default locale; cleanup restores en_US.
        QCOMPARE(containsIgnoringCaseAndDiacritics(text, needle), found);
        // Under Turkish rules "INFO" lower-cases to "ınfo", so this holds only if the comparison
        // does not use the default locale's case mapping.
        QVERIFY(containsIgnoringCaseAndDiacritics(u"INFO"_s, u"info"_s));
    }

    void searchWords_data()
    {
        QTest::addColumn<QString>("searchText");
        QTest::addColumn<QStringList>("words");
        // A null text and a blank one both give no words at all.
        QTest::newRow("empty") << QString() << QStringList();
        QTest::newRow("blank") << u" \t\n "_s << QStringList();
        QTest::newRow("spaces around and between")
            << u"   tool    ops  "_s << QStringList{u"tool"_s, u"ops"_s};
        QTest::newRow("tabs and line breaks")
            << u"tool\tops\r\nx"_s << QStringList{u"tool"_s, u"ops"_s, u"x"_s};
        // Em space, no-break space, line separator and ideographic space also separate words, and
        // a trailing one leaves no empty word.
        QTest::newRow("other Unicode spaces")
            << u"\u2003tool\u00A0ops\u2028x\u3000"_s << QStringList{u"tool"_s, u"ops"_s, u"x"_s};
        // Hyphen and slash do not separate words, so a whole full name stays one word.
        QTest::newRow("punctuation stays") << u"octo-org/tools"_s << QStringList{u"octo-org/tools"_s};
    }

    void searchWords()
    {
        QFETCH(QString, searchText);
        QFETCH(QStringList, words);
        QCOMPARE(RepositoryFilter::searchWords(searchText), words);
    }

    // The owner column is optional; expected lists ids in the order apply must return them.
    void apply_data()
    {
        QTest::addColumn<OptionalText>("owner");
        QTest::addColumn<QString>("searchText");
        QTest::addColumn<QList<qint64>>("expected");
        QTest::newRow("everything, sorted")
            << OptionalText() << QString() << QList<qint64>{9, 8, 7, 3, 10, 6, 5, 4, 2, 1};
        QTest::newRow("blank text") << OptionalText() << u" \t "_s
                                    << QList<qint64>{9, 8, 7, 3, 10, 6, 5, 4, 2, 1};
        // "cafe" matches the name of 3 ("Café-notes") and the summary of 10 ("My café setup").
        QTest::newRow("cafe finds Café in name and summary")
            << OptionalText() << u"cafe"_s << QList<qint64>{3, 10};
        // Every word must be found, each in either the name or the summary. Only 1 has "tool" in
        // its name and "ops" in "DevOps scripts"; 2 lacks "ops" and 5 lacks "tool".
        QTest::newRow("one word in name, one in summary")
            << OptionalText() << u"  tool   ops "_s << QList<qint64>{1};
        // 2 has no summary, yet its name still matches; the absent summary is searched as empty
        // text.
        QTest::newRow("absent summary is empty") << OptionalText() << u"tools"_s << QList<qint64>{2, 1};
        QTest::newRow("word only in summary") << OptionalText() << u"HANDBOOK"_s << QList<qint64>{5};
        QTest::newRow("every word must occur") << OptionalText() << u"tools handbook"_s << QList<qint64>{};
        // Name and summary are searched separately, so a word cannot run from the end of
        // "octo-org/tools" into "DevOps".
        QTest::newRow("word across name and summary")
            << OptionalText() << u"toolsdevops"_s << QList<qint64>{};
        // Only the three "o/..." names contain "o/", and they come back in numeric order: repo1,
        // Repo2, repo10.
        QTest::newRow("numbers by value") << OptionalText() << u"o/"_s << QList<qint64>{6, 5, 4};
        // The owner must equal the whole login, ignoring case: "Octo-Org" picks 1 but not
        // "octo-org-2".
        QTest::newRow("whole login, any case")
            << OptionalText(u"Octo-Org"_s) << QString() << QList<qint64>{1};
        // Owner "O" selects the login "o" only; "repo1" then matches both "repo1" and "repo10".
        QTest::newRow("owner and words") << OptionalText(u"O"_s) << u"repo1"_s << QList<qint64>{6, 4};
        // Unlike search words, owner matching does not ignore accents: "mé" does not select "me".
        QTest::newRow("owner accents count") << OptionalText(u"mé"_s) << QString() << QList<qint64>{};
        QTest::newRow("unknown owner") << OptionalText(u"nobody"_s) << QString() << QList<qint64>{};
    }

    // Each row runs on a plain list and on a RepositorySearchIndex of the same fixture; both must
    // give the same ids in the same order, and an empty list gives an empty result.
    void apply()
    {
        QFETCH(OptionalText, owner);
        QFETCH(QString, searchText);
        QFETCH(QList<qint64>, expected);
        const RepositoryFilter filter{owner, searchText};
        QCOMPARE(ids(filter.apply(fixture())), expected);
        QCOMPARE(ids(filter.apply(RepositorySearchIndex(fixture()))), expected);
        QCOMPARE(filter.apply(QList<Repository>()), QList<Repository>());
    }

    // 1 and 3 share the full name "x/same" and differ only in summary; they keep their list order,
    // while "X/same" (4) follows them by the case tie.
    void applyKeepsListOrderOfEqualNames()
    {
        const QList<Repository> list{repo(1, u"x/same"_s, u"one"_s), repo(2, u"a/first"_s),
                                     repo(3, u"x/same"_s, u"three"_s), repo(4, u"X/same"_s)};
        QCOMPARE(ids(RepositoryFilter().apply(list)), (QList<qint64>{2, 1, 3, 4}));
        // Swapping 1 and 3 swaps them in the result, so equal names are ordered by list position,
        // not by id or summary.
        const QList<Repository> reversed{list[2], list[1], list[0], list[3]};
        QCOMPARE(ids(RepositoryFilter().apply(reversed)), (QList<qint64>{2, 3, 1, 4}));
    }

    void applyFollowsChangesOfListAndLocale()
    {
        // The prepared form of a list is reused between calls; it must never outlive a change.
        QList<Repository> list{repo(1, u"o/zebra"_s), repo(2, u"o/äpple"_s), repo(3, u"o/banan"_s)};
        // Created once and reused for the list below, so each call must notice the changes made
        // between calls.
        const RepositoryFilter filter;
        QCOMPARE(ids(filter.apply(list)), (QList<qint64>{2, 3, 1}));

        // An element replaced in place must be seen: "cider" now sorts between "banan" and
        // "zebra".
        list[1] = repo(2, u"o/cider"_s);
        QCOMPARE(ids(filter.apply(list)), (QList<qint64>{3, 2, 1}));
        // Only the summary changes; a search for "apple" finds it through "Äpple", with the
        // diacritic ignored.
        list[1] = repo(2, u"o/cider"_s, u"Äpple"_s);
        QCOMPARE(ids(RepositoryFilter{{}, u"apple"_s}.apply(list)), (QList<qint64>{2}));

        list[1] = repo(2, u"o/äpple"_s);
        // The list is unchanged here. Switching the default locale to Swedish is enough to move
        // "äpple" after "zebra", and switching back restores the first order.
        QLocale::setDefault(QLocale(u"sv_SE"_s));
        QCOMPARE(ids(filter.apply(list)), (QList<qint64>{3, 1, 2}));
        QLocale::setDefault(QLocale(u"en_US"_s));
        QCOMPARE(ids(filter.apply(list)), (QList<qint64>{2, 3, 1}));
    }

    void owners_data()
    {
        QTest::addColumn<QList<Repository>>("repositories");
        QTest::addColumn<OptionalText>("signedIn");
        QTest::addColumn<QStringList>("expected");
        // Four repositories but three owners; the two "zeta" repositories must give one entry.
        const QList<Repository> three{repo(1, u"zeta/a"_s), repo(2, u"Alpha/b"_s), repo(3, u"me/c"_s),
                                      repo(4, u"zeta/d"_s)};
        // The signed-in login matches "me" ignoring case and is moved to the front; the others
        // follow in sorted order.
        QTest::newRow("signed-in first")
            << three << OptionalText(u"ME"_s) << QStringList{u"me"_s, u"Alpha"_s, u"zeta"_s};
        QTest::newRow("no signed-in login")
            << three << OptionalText() << QStringList{u"Alpha"_s, u"me"_s, u"zeta"_s};
        // A signed-in login that owns none of the repositories is not added.
        QTest::newRow("signed-in owns nothing")
            << three << OptionalText(u"other"_s) << QStringList{u"Alpha"_s, u"me"_s, u"zeta"_s};
        // Logins sort with numbers by value: "user2" before "user10".
        QTest::newRow("numbers by value") << QList<Repository>{repo(1, u"user10/a"_s), repo(2, u"user2/a"_s)}
                                          << OptionalText() << QStringList{u"user2"_s, u"user10"_s};
        QTest::newRow("empty list") << QList<Repository>() << OptionalText(u"me"_s) << QStringList();
    }

    void owners()
    {
        QFETCH(QList<Repository>, repositories);
        QFETCH(OptionalText, signedIn);
        QFETCH(QStringList, expected);
        QCOMPARE(logins(RepositoryFilter::owners(repositories, signedIn)), expected);
    }

    void ownersKeepFirstOfALogin()
    {
        // Three spellings of one login collapse to one owner, and it is the first one seen: "Octo"
        // with organization kind, although the later ones differ in case and kind.
        const QList<Repository> list{repo(1, u"Octo/a"_s, {}, Kind::organization), repo(2, u"octo/b"_s),
                                     repo(3, u"OCTO/c"_s, {}, Kind::user)};
        const auto owners = RepositoryFilter::owners(list, {});
        QCOMPARE(owners, (QList<RepositoryOwner>{RepositoryOwner(u"Octo"_s, Kind::organization)}));
    }

    // base and same are built from equal values, so they must compare equal and hash equally.
    void recordEquality()
    {
        const RepositoryOwner owner(u"o"_s, Kind::user);
        const QUrl url(u"https://github.com/o/r.git"_s);
        const Repository base(1, u"r"_s, u"o/r"_s, owner, false, false, url, u"text"_s);
        const Repository same(1, u"r"_s, u"o/r"_s, owner, false, false, url, u"text"_s);
        QCOMPARE(base, same);
        QCOMPARE(qHash(base), qHash(same));

        // Each entry differs from base in exactly one field, in constructor order. Every field
        // must therefore take part in equality, including owner login case, owner kind, both
        // flags, the URL, summary case and summary presence.
        const QList<Repository> changed{
            Repository(2, u"r"_s, u"o/r"_s, owner, false, false, url, u"text"_s),
            Repository(1, u"s"_s, u"o/r"_s, owner, false, false, url, u"text"_s),
            Repository(1, u"r"_s, u"o/s"_s, owner, false, false, url, u"text"_s),
            Repository(1, u"r"_s, u"o/r"_s, RepositoryOwner(u"O"_s, Kind::user), false, false, url,
                       u"text"_s),
            Repository(1, u"r"_s, u"o/r"_s, RepositoryOwner(u"o"_s, Kind::organization), false, false, url,
                       u"text"_s),
            Repository(1, u"r"_s, u"o/r"_s, owner, true, false, url, u"text"_s),
            Repository(1, u"r"_s, u"o/r"_s, owner, false, true, url, u"text"_s),
            Repository(1, u"r"_s, u"o/r"_s, owner, false, false, QUrl(u"https://github.com/o/s.git"_s),
                       u"text"_s),
            Repository(1, u"r"_s, u"o/r"_s, owner, false, false, url, u"Text"_s),
            Repository(1, u"r"_s, u"o/r"_s, owner, false, false, url, QString()),
            Repository(1, u"r"_s, u"o/r"_s, owner, false, false, url, std::nullopt),
        };
        for (const auto &other : changed)
            QVERIFY(other != base);
        QVERIFY(changed[9] != changed[10]); // an empty summary is not an absent one
        // Filters compare by their owner as well as their search text.
        QVERIFY((RepositoryFilter{u"o"_s, {}}) != (RepositoryFilter{{}, {}}));
    }
};

// Runs the test class with a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(RepositoriesTest)
#include "repositoriestest.moc"
