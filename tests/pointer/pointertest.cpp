#include "builtarklet.h"
#include "client/dropboxcredential.h"
#include "fakeservices.h"
#include "github/githubtokenprovider.h"
#include "model/backupjob.h"
#include "platform/keychainsecretstore.h"
#include "screenshots.h"
#include "stores/jobstore.h"
#include "testgit.h"

#include <QDir>
#include <QHash>
#include <QJsonObject>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

using test::AtSpiClient;
using test::BuiltArklet;

const QString githubToken = u"ghu_pointer-test-token"_s;
const QString dropboxToken = u"pointer-test-dropbox-token"_s;
const QString mainTitle = u"Arklet"_s;
const QString downloadTitle = u"Download Repository"_s;
const QString backupName = u"Octo Cat’s repositories"_s;
const QString folder = u"/Backups/Octo Cat"_s;

/// Where a push button is drawn in `band`, a strip of the screen across one list row: the rightmost run of
/// columns, at least a button wide, in which something stands out from the row's background (a button's frame
/// marks every column it spans). Empty when there is none.
QRect drawnButton(const QImage &band)
{
    constexpr int minimumWidth = 40;
    constexpr int minimumHeight = 12;
    if (band.width() < minimumWidth || band.height() < minimumHeight)
        return {};
    QHash<QRgb, int> counts;
    for (int y = 0; y < band.height(); ++y) {
        for (int x = 0; x < band.width(); ++x)
            ++counts[band.pixel(x, y) & 0xffffff];
    }
    QRgb background = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    const auto standsOut = [&](int x, int y) {
        const QRgb pixel = band.pixel(x, y);
        return std::abs(qRed(pixel) - qRed(background)) + std::abs(qGreen(pixel) - qGreen(background))
            + std::abs(qBlue(pixel) - qBlue(background))
            > 40;
    };
    // The outermost two lines are left out: a selected or focused row may draw its own frame there.
    const int top = 2;
    const int bottom = band.height() - 3;
    const auto marked = [&](int x) {
        int count = 0;
        for (int y = top; y <= bottom; ++y)
            count += standsOut(x, y) ? 1 : 0;
        return count >= 2;
    };
    int right = band.width() - 1;
    while (right >= 0) {
        while (right >= 0 && !marked(right))
            --right;
        int left = right;
        while (left > 0 && marked(left - 1))
            --left;
        if (right >= 0 && right - left + 1 >= minimumWidth) {
            int first = bottom;
            int last = top;
            for (int y = top; y <= bottom; ++y) {
                for (int x = left; x <= right; ++x) {
                    if (standsOut(x, y)) {
                        first = std::min(first, y);
                        last = std::max(last, y);
                    }
                }
            }
            if (last - first + 1 >= minimumHeight)
                return QRect(QPoint(left, first), QPoint(right, last));
        }
        right = left - 1;
    }
    return {};
}

} // namespace

/// The built arklet on an X display of its own, signed in to the fake GitHub and Dropbox, with a backup of
/// two repositories synced through its window. Each row's "Download…" is then clicked with the display's
/// pointer where the button is drawn on the screen, at the main window's first size, its minimum width and a
/// wide size: the download window must open for that repository.
class PointerTest : public QObject
{
    Q_OBJECT

private:
    BuiltArklet m_arklet{u"org.arklet.tests.pointer."_s};
    QTemporaryDir m_sources;
    test::FakeServices m_fakes;
    std::shared_ptr<KeychainSecretStore> m_secrets;
    QList<RepositoryRef> m_repositories;

    QList<AtSpiClient::Element> showing() const { return m_arklet.showing(); }

    void screenshot(const QString &name, const QString &title = mainTitle)
    {
        QVERIFY2(m_arklet.savePicture(title, u"pointertest"_s, name),
                 qPrintable(u"No still picture of \"%1\".%2"_s.arg(title, m_arklet.state())));
    }

    /// Waits until the element shows, then presses it through the accessibility bus.
    void press(const QString &role, const QString &name)
    {
        std::optional<AtSpiClient::Element> found;
        WAIT_FOR((found = AtSpiClient::find(showing(), role, name)), u'"' + name + u'"');
        QVERIFY2(m_arklet.accessibility().press(*found),
                 qPrintable(u"Pressing \"%1\" failed.%2"_s.arg(name, m_arklet.state())));
    }

    /// The list row whose text starts with `title` (a row reads "<title>, <status>").
    static std::optional<AtSpiClient::Element> listItem(const QList<AtSpiClient::Element> &elements,
                                                        const QString &title)
    {
        for (const auto &element : elements) {
            if (element.role == u"list item"_s && element.name.startsWith(title + u", "_s))
                return element;
        }
        return std::nullopt;
    }

    /// The list row of the repository, and the list it is in.
    static std::optional<std::pair<AtSpiClient::Element, AtSpiClient::Element>>
    repositoryRow(const QList<AtSpiClient::Element> &elements, const QString &fullName)
    {
        for (qsizetype i = 0; i < elements.size(); ++i) {
            if (elements.at(i).role != u"list item"_s || !elements.at(i).name.startsWith(fullName + u", "_s))
                continue;
            for (qsizetype j = i - 1; j >= 0; --j) {
                if (elements.at(j).depth < elements.at(i).depth)
                    return std::pair{elements.at(i), elements.at(j)};
            }
        }
        return std::nullopt;
    }

    /// A bare repository on the fake GitHub with a commit on main and a tag; GitHub's object for it.
    QJsonObject makeRepository(qint64 id, const QString &fullName)
    {
        const QString work = m_sources.filePath(u"work/"_s + fullName);
        const QString bare = m_sources.filePath(fullName + u".git"_s);
        if (!QDir().mkpath(work))
            return {};
        test::git(work, {u"init"_s, u"--quiet"_s, u"--initial-branch=main"_s});
        test::commitFile(work, u"README.md"_s, "# " + fullName.toUtf8() + '\n', u"First commit"_s);
        test::git(work, {u"tag"_s, u"v1.0"_s});
        test::git(m_sources.path(), {u"clone"_s, u"--quiet"_s, u"--bare"_s, work, bare});
        return m_fakes.serve(id, fullName, bare, false);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_sources.isValid());
        QVERIFY(m_fakes.start());
        m_fakes.github().user = QJsonObject{{u"login"_s, u"octo-cat"_s}, {u"id"_s, 1}};
        m_fakes.github().acceptedTokens = {githubToken};
        m_fakes.dropbox().setAccountDisplayName(u"Octo Cat"_s);
        m_fakes.dropbox().setAccessToken(dropboxToken);

        // Two repositories, as the editor's picker lists them and a backup keeps them.
        QList<QJsonObject> listed;
        for (const auto &fullName : {u"octo-cat/website"_s, u"octo-cat/release-notes"_s}) {
            listed.append(makeRepository(101 + listed.size(), fullName));
            QVERIFY(!QTest::currentTestFailed());
            const QJsonObject &object = listed.last();
            RepositoryRef repository;
            repository.id = object.value(u"id"_s).toInteger();
            repository.fullName = fullName;
            repository.ownerLogin = fullName.section(u'/', 0, 0);
            repository.name = fullName.section(u'/', 1);
            repository.cloneURL = QUrl(object.value(u"clone_url"_s).toString());
            m_repositories.append(repository);
        }
        m_fakes.github().installations
            = {{1, test::FakeGitHubServer::account(u"octo-cat"_s, u"User"_s), listed}};

        QString error;
        // Wide enough for the wide case.
        QVERIFY2(
            m_arklet.setUp(QStringLiteral(ARKLET_EXECUTABLE), m_fakes.bundleInfo(), {1920, 1200}, &error),
            qPrintable(error));

        // Signed in to both, as the sign-ins leave the keyring: the application's own stores write the tokens
        // that the fakes accept.
        m_secrets = std::make_shared<KeychainSecretStore>(m_arklet.identifier());
        GitHubTokenProvider(m_secrets, {}, systemClock()).save(GitHubUserToken{githubToken, {}, {}, {}});
        DropboxCredential credential;
        credential.accessToken = dropboxToken;
        credential.accountId = u"dbid:pointer-test"_s;
        m_secrets->write(credential.toStoredText(), DropboxCredential::storeAccount());
        // A backup of both repositories, never synced, as the editor saves it.
        BackupDestination destination;
        destination.folderPath = folder;
        const QDateTime created
            = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 3600, Qt::UTC);
        JobStore(StoreLocation{QDir(m_arklet.path(u"data"_s)).filePath(m_arklet.identifier())})
            .save({BackupJob(QUuid::createUuid(), backupName, m_repositories, destination, created)});

        QVERIFY2(m_arklet.start(&error), qPrintable(error));
    }

    void cleanupTestCase()
    {
        m_arklet.stop();
        // The tokens leave the keyring with the test.
        if (m_secrets) {
            m_secrets->remove(GitHubTokenProvider::tokenAccount());
            m_secrets->remove(DropboxCredential::storeAccount());
        }
    }

    void syncSavesBothRepositories()
    {
        WAIT_FOR(AtSpiClient::find(showing(), u"push button"_s, u"Continue"_s), u"the welcome window"_s);
        screenshot(u"0-welcome"_s, u"Welcome to Arklet"_s);
        press(u"push button"_s, u"Continue"_s);
        WAIT_FOR(!m_arklet.display().window(u"Welcome to Arklet"_s), u"the welcome window to close"_s);
        screenshot(u"1-started"_s);

        // The backup, chosen in the sidebar with the pointer.
        std::optional<AtSpiClient::Element> backup;
        WAIT_FOR((backup = listItem(showing(), backupName)), u"the backup in the sidebar"_s);
        const QRect backupPlace = m_arklet.accessibility().extents(*backup);
        QVERIFY(!backupPlace.isEmpty());
        QVERIFY(m_arklet.display().click(backupPlace.center()));
        press(u"push button"_s, u"Sync Now"_s);
        for (const auto &repository : std::as_const(m_repositories)) {
            const QString saved
                = repository.fullName + u", Saved to "_s + folder + u'/' + repository.fullName + u".bundle"_s;
            WAIT_FOR(std::ranges::any_of(showing(),
                                         [&](const auto &element) { return element.name.startsWith(saved); }),
                     u"\""_s + saved + u'"');
        }
        QCOMPARE(m_fakes.dropbox().filePaths(),
                 QStringList(
                     {folder + u"/octo-cat/release-notes.bundle"_s, folder + u"/octo-cat/website.bundle"_s}));
        screenshot(u"2-synced"_s);
    }

    void downloadOpensWhereTheButtonIsDrawn_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("repository");
        QTest::newRow("960x600, first row") << QSize(960, 600) << u"octo-cat/website"_s;
        QTest::newRow("960x600, second row") << QSize(960, 600) << u"octo-cat/release-notes"_s;
        QTest::newRow("760x600") << QSize(760, 600) << u"octo-cat/website"_s;
        QTest::newRow("1600x1000") << QSize(1600, 1000) << u"octo-cat/release-notes"_s;
    }

    void downloadOpensWhereTheButtonIsDrawn()
    {
        QFETCH(QSize, size);
        QFETCH(QString, repository);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).remove(u',').replace(u' ', u'-');
        const test::VirtualDisplay &display = m_arklet.display();

        // The window at the size, as a user drags it there.
        const auto window = display.window(mainTitle);
        QVERIFY2(window, qPrintable(u"No main window among "_s + display.windowTitles().join(u", "_s)));
        QVERIFY(display.setGeometry(*window, QRect(QPoint(0, 0), size)));
        WAIT_FOR(display.geometry(*window) == QRect(QPoint(0, 0), size),
                 u"the main window at %1 × %2"_s.arg(size.width()).arg(size.height()));
        WAIT_FOR(std::ranges::any_of(showing(),
                                     [&](const auto &element) {
                                         return element.depth == 0 && element.name == mainTitle
                                             && m_arklet.accessibility().extents(element).size() == size;
                                     }),
                 u"the main window's content at the new size"_s);
        screenshot(tag + u"-1-main"_s);
        if (QTest::currentTestFailed())
            return;

        // Where the row is seen: its place on the bus, cut to its list and the window; there, the button as
        // drawn on the screen.
        const auto elements = showing();
        const auto row = repositoryRow(elements, repository);
        QVERIFY2(row, qPrintable(u"No row of "_s + repository + m_arklet.state()));
        const auto &[item, list] = *row;
        QRect visible = m_arklet.accessibility().extents(item) & m_arklet.accessibility().extents(list)
            & display.geometry(*window);
        // A scroll bar of the list is no part of its rows.
        for (const auto &element : elements) {
            const QRect bar = m_arklet.accessibility().extents(element);
            if (element.role == u"scroll bar"_s && bar.height() > bar.width() && bar.intersects(visible))
                visible.setRight(std::min(visible.right(), bar.left() - 1));
        }
        QVERIFY2(!visible.isEmpty(),
                 qPrintable(u"The row of %1 is not in sight.%2"_s.arg(repository, m_arklet.state())));
        const QImage band = display.grab(visible);
        QVERIFY(!band.isNull());
        const QRect button = drawnButton(band).translated(visible.topLeft());
        const QPoint at = button.center();
        {
            // The click's place, marked on the window's picture.
            QImage marked = display.grab(display.geometry(*window));
            QPainter painter(&marked);
            painter.setPen(QPen(Qt::red, 1));
            painter.drawRect(visible.translated(-display.geometry(*window).topLeft()));
            painter.setPen(QPen(Qt::magenta, 2));
            const QPoint local = at - display.geometry(*window).topLeft();
            painter.drawLine(local - QPoint(8, 0), local + QPoint(8, 0));
            painter.drawLine(local - QPoint(0, 8), local + QPoint(0, 8));
            painter.end();
            QVERIFY(test::saveScreenshot(marked, u"pointertest"_s, tag + u"-2-click-point"_s));
        }
        QVERIFY2(!button.isEmpty(),
                 qPrintable(u"No button drawn in the row of %1 at %2,%3 %4×%5."_s.arg(repository)
                                .arg(visible.x())
                                .arg(visible.y())
                                .arg(visible.width())
                                .arg(visible.height())));

        QVERIFY(display.click(at));
        const bool opened = test::waitUntil([&] { return display.window(downloadTitle).has_value(); }, 20000);
        screenshot(tag + u"-3-after-click"_s);
        QVERIFY2(opened,
                 qPrintable(u"No download window after a click at %1,%2 on the \"Download…\" drawn at "
                            u"%3,%4 %5×%6 in the row of %7 (windows: %8).%9"_s.arg(at.x())
                                .arg(at.y())
                                .arg(button.x())
                                .arg(button.y())
                                .arg(button.width())
                                .arg(button.height())
                                .arg(repository, display.windowTitles().join(u", "_s), m_arklet.state())));

        // It downloads this repository's copy.
        const QString source = u"From Dropbox: "_s + folder.mid(1) + u'/' + repository;
        WAIT_FOR(AtSpiClient::find(showing(), {}, source), u'"' + source + u'"');
        screenshot(tag + u"-4-download"_s, downloadTitle);
    }

    void cleanup()
    {
        // The next case starts with the download window closed.
        if (const auto download = m_arklet.display().window(downloadTitle)) {
            QVERIFY(m_arklet.display().close(*download));
            WAIT_FOR(!m_arklet.display().window(downloadTitle), u"the download window to close"_s);
        }
    }
};

} // namespace arklet

QTEST_GUILESS_MAIN(arklet::PointerTest)
#include "pointertest.moc"
