/*
 * Tests update checking through FrameworkUpdateService, whose UpdaterController environment points
 * at a local HTTP feed server, with a user driver that records what would be shown. Each test sets
 * the server's body or status, or picks an empty or unreachable feed. It then triggers a user
 * check with checkForUpdates() or automatic checks with start(), and waits for an alert or the
 * controller's checkFinished signal. Checks cover alert kind and wording, activation order, the
 * paths the server was asked for, and whether mixed calls share one controller and one request.
 */
#include "frameworkupdateservice.h"
#include "noupdateservice.h"
#include "platform/appbundle.h"
#include "platform/networkhttpclient.h"
#include "testfiles.h"
#include "updatealert.h"
#include "updateuserdriver.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace arklet {

namespace {

/// An appcast server on 127.0.0.1 that records every path asked for.
class FeedServer
{
public:
    // Routes every single-segment path to one handler that records it; only /appcast.xml is
    // answered with the current body and status, everything else gets 404, so an enclosure
    // download would show up in paths.
    FeedServer()
    {
        // Body and status are read when a request arrives, so tests can set them after
        // construction and before the check runs.
        m_server.route(u"/<arg>"_s, [this](const QString &, const QHttpServerRequest &request) {
            paths.append(request.url().path());
            if (request.url().path() != u"/appcast.xml"_s)
                return QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound);
            return QHttpServerResponse("application/rss+xml", body, status);
        });
        // Port 0 lets the system choose a free port; listen returns 0 on failure, which the
        // QVERIFY2 below reports.
        m_port = m_server.listen(QHostAddress::LocalHost, 0);
        QVERIFY2(m_port != 0, "The feed server could not listen on 127.0.0.1.");
    }

    QUrl feed() const { return QUrl(u"http://127.0.0.1:%1/appcast.xml"_s.arg(m_port)); }
    // URL on this same server, used for enclosure links so that any download attempt is recorded
    // in paths.
    QUrl address(const QString &path) const { return QUrl(u"http://127.0.0.1:%1%2"_s.arg(m_port).arg(path)); }

    // Reply to /appcast.xml; empty until the test fills it.
    QByteArray body;
    QHttpServerResponse::StatusCode status = QHttpServerResponse::StatusCode::Ok;
    // Every path requested, in arrival order.
    QStringList paths;

private:
    QHttpServer m_server;
    quint16 m_port = 0;
};

/// An appcast of these versions, each item with its release page and an enclosure that must never be
/// fetched.
QByteArray appcast(const FeedServer &server, const QStringList &versions)
{
    // Each version becomes one item whose title, release link and version element carry it, and
    // whose enclosure points back at this server; items keep the given order, so a feed need not
    // be sorted.
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                     "<rss version=\"2.0\" xmlns:arklet=\"https://arklet.org/xml/appcast\">\n"
                     "  <channel>\n    <title>Arklet</title>\n";
    for (const auto &version : versions) {
        xml += u"    <item>\n      <title>Arklet %1</title>\n      "
               u"<link>https://arklet.org/releases/%1</link>\n"
               "      <arklet:version>%1</arklet:version>\n      <enclosure url=\"%2\" length=\"100\" "
               "type=\"application/octet-stream\"/>\n    </item>\n"_s
                   .arg(version, server.address(u"/arklet-%1.tar.gz"_s.arg(version)).toString())
                   .toUtf8();
    }
    xml += "  </channel>\n</rss>\n";
    return xml;
}

/// Records what the updater would show.
class RecordingUserDriver : public UpdateUserDriver
{
public:
    // Events are logged in call order, so tests can check that activation comes before the alert.
    void activateApplication() override { events.append(u"activate"_s); }
    void showAlert(const UpdateAlert &alert) override
    {
        events.append(u"alert"_s);
        alerts.append(alert);
    }

    QStringList events;
    QList<UpdateAlert> alerts;
};

/// A port on 127.0.0.1 that nothing listens on.
quint16 closedPort()
{
    // Listens on port 0 only to learn a free port; the probe closes when it goes out of scope,
    // leaving nothing listening there.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

class UpdatesTest : public QObject
{
    Q_OBJECT

private:
    // Environment with current version 0.1.0, a real network HTTP client and the given feed and
    // driver; checkInterval keeps its default unless a test changes it.
    UpdaterController::Environment environment(const QUrl &feed, std::shared_ptr<RecordingUserDriver> driver)
    {
        UpdaterController::Environment result;
        result.feed = feed;
        result.currentVersion = u"0.1.0"_s;
        result.http = std::make_shared<NetworkHTTPClient>();
        result.userDriver = std::move(driver);
        return result;
    }

private Q_SLOTS:
    // The service for builds without updates reports itself unavailable, and start and check must
    // simply return.
    void noUpdateServiceOffersNothing()
    {
        NoUpdateService service;
        QVERIFY(!service.isAvailable());
        service.start();
        service.checkForUpdates();
    }

    // Each row gives a feed kind, the versions it lists, and the alert expected from a user check;
    // kinds are stored as ints to fit the int column.
    void userCheckShowsOutcome_data()
    {
        QTest::addColumn<QString>("feedKind");
        QTest::addColumn<QStringList>("versions");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("releasePage");

        const auto newer = int(UpdateAlert::Kind::newerVersion);
        const auto upToDate = int(UpdateAlert::Kind::upToDate);
        const auto failed = int(UpdateAlert::Kind::failed);
        QTest::newRow("newer") << u"appcast"_s << QStringList{u"0.2.0"_s} << newer
                               << u"A new version of Arklet is available"_s
                               << u"Arklet 0.2.0 is available. You have version 0.1.0."_s
                               << u"https://arklet.org/releases/0.2.0"_s;
        // Versions compare by numeric parts: 0.10.0 beats 0.9.0 and 0.1.1, which plain string
        // order would not.
        QTest::newRow("newest of several") << u"appcast"_s << QStringList{u"0.1.1"_s, u"0.10.0"_s, u"0.9.0"_s}
                                           << newer << u"A new version of Arklet is available"_s
                                           << u"Arklet 0.10.0 is available. You have version 0.1.0."_s
                                           << u"https://arklet.org/releases/0.10.0"_s;
        QTest::newRow("equal") << u"appcast"_s << QStringList{u"0.1.0"_s} << upToDate
                               << u"Arklet is up to date"_s
                               << u"Arklet 0.1.0 is the newest version available."_s << QString();
        QTest::newRow("older") << u"appcast"_s << QStringList{u"0.0.9"_s} << upToDate
                               << u"Arklet is up to date"_s
                               << u"Arklet 0.1.0 is the newest version available."_s << QString();
        QTest::newRow("malformed") << u"malformed"_s << QStringList() << failed
                                   << u"Arklet could not check for updates"_s
                                   << u"The update feed could not be read."_s << QString();
        // A version that does not parse makes the whole feed count as unreadable.
        QTest::newRow("no readable version")
            << u"appcast"_s << QStringList{u"latest"_s} << failed << u"Arklet could not check for updates"_s
            << u"The update feed could not be read."_s << QString();
        // A body is still sent for this row, but the 404 status alone decides the outcome.
        QTest::newRow("server error")
            << u"status 404"_s << QStringList() << failed << u"Arklet could not check for updates"_s
            << u"The update server answered with HTTP status 404."_s << QString();
        QTest::newRow("unreachable") << u"unreachable"_s << QStringList() << failed
                                     << u"Arklet could not check for updates"_s
                                     << u"Could not connect to the server."_s << QString();
        QTest::newRow("no feed") << u"none"_s << QStringList() << int(UpdateAlert::Kind::noFeed)
                                 << u"Update checks are not available"_s
                                 << u"This build of Arklet has no update feed configured."_s << QString();
    }

    // Runs one user check, waits for a single alert and checks it; the release page and action
    // title are set only for a newer version.
    void userCheckShowsOutcome()
    {
        QFETCH(QString, feedKind);
        QFETCH(QStringList, versions);
        QFETCH(int, kind);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, releasePage);

        FeedServer server;
        QUrl feed = server.feed();
        if (feedKind == u"appcast"_s) {
            server.body = appcast(server, versions);
        } else if (feedKind == u"malformed"_s) {
            // Unclosed version element and missing rss end tag, so the XML cannot be parsed.
            server.body = "<rss version=\"2.0\"><channel><item><arklet:version>0.2.0</item></channel>";
        } else if (feedKind == u"status 404"_s) {
            server.body = appcast(server, {u"0.2.0"_s});
            server.status = QHttpServerResponse::StatusCode::NotFound;
        } else if (feedKind == u"unreachable"_s) {
            // A port nothing listens on, so the connection is refused.
            feed = QUrl(u"http://127.0.0.1:%1/appcast.xml"_s.arg(closedPort()));
        } else {
            // Empty URL for the no-feed row.
            feed = QUrl();
        }

        auto driver = std::make_shared<RecordingUserDriver>();
        FrameworkUpdateService service(environment(feed, driver));
        // The service counts as available even with an empty feed; the noFeed alert comes from the
        // check itself.
        QVERIFY(service.isAvailable());
        service.checkForUpdates();
        QTRY_COMPARE(driver->alerts.size(), 1);

        const auto alert = driver->alerts.first();
        QCOMPARE(int(alert.kind), kind);
        QCOMPARE(alert.title, title);
        QCOMPARE(alert.text, text);
        QCOMPARE(alert.releasePage, QUrl(releasePage));
        QCOMPARE(alert.actionTitle, releasePage.isEmpty() ? QString() : u"Open Release Page"_s);
        // Arklet comes to the front before it shows anything.
        QCOMPARE(driver->events, (QStringList{u"activate"_s, u"alert"_s}));
        // Only the feed is read: no enclosure is ever fetched.
        const QStringList expectedPaths
            = feed == server.feed() ? QStringList{u"/appcast.xml"_s} : QStringList();
        // For the unreachable and empty feeds the server sees no request at all.
        QCOMPARE(server.paths, expectedPaths);
        // Waits briefly to show that no second alert follows the first.
        QTest::qWait(50);
        QCOMPARE(driver->alerts.size(), 1);
    }

    // An automatic check alerts only for a newer version; equal, older and unreadable feeds stay
    // silent, unlike a user check.
    void automaticCheckSpeaksOnlyOfNewerVersions_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("shows");
        QTest::newRow("newer") << QByteArray("0.3.1") << true;
        QTest::newRow("equal") << QByteArray("0.1.0") << false;
        QTest::newRow("older") << QByteArray("0.0.1") << false;
        QTest::newRow("malformed") << QByteArray("<<<") << false;
    }

    void automaticCheckSpeaksOnlyOfNewerVersions()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, shows);
        FeedServer server;
        // The <<< row is sent raw as a malformed body; every other row is wrapped in a one-item
        // appcast.
        server.body = body == "<<<" ? body : appcast(server, {QString::fromUtf8(body)});
        auto driver = std::make_shared<RecordingUserDriver>();
        FrameworkUpdateService service(environment(server.feed(), driver));
        // The controller does not exist until start() creates it.
        QVERIFY(!service.controller());
        service.start();
        QVERIFY(service.controller());
        QSignalSpy finished(service.controller(), &UpdaterController::checkFinished);
        QVERIFY(finished.wait());
        QCOMPARE(server.paths, QStringList{u"/appcast.xml"_s});
        QCOMPARE(driver->alerts.size(), shows ? 1 : 0);
        if (shows)
            QCOMPARE(driver->alerts.first().kind, UpdateAlert::Kind::newerVersion);
        // An automatic check does not bring Arklet to the front.
        QVERIFY(!driver->events.contains(u"activate"_s));
    }

    // With a 100 ms interval, at least three feed requests arrive within the QTRY timeout, and the
    // equal version never raises an alert.
    void automaticChecksRepeat()
    {
        FeedServer server;
        server.body = appcast(server, {u"0.1.0"_s});
        auto driver = std::make_shared<RecordingUserDriver>();
        auto env = environment(server.feed(), driver);
        env.checkInterval = 100ms;
        FrameworkUpdateService service(env);
        service.start();
        QTRY_VERIFY(server.paths.size() >= 3);
        QVERIFY(driver->alerts.isEmpty());
    }

    // With no feed, start() still creates a controller but neither starts the updater nor begins a
    // check, and nothing is shown.
    void noFeedMeansNoAutomaticCheck()
    {
        auto driver = std::make_shared<RecordingUserDriver>();
        FrameworkUpdateService service(environment(QUrl(), driver));
        service.start();
        QVERIFY(service.controller());
        QVERIFY(!service.controller()->isUpdaterStarted());
        QVERIFY(!service.controller()->isChecking());
        QVERIFY(driver->events.isEmpty());
    }

    // Every order of two calls must reuse the controller made by the first.
    void oneControllerWhateverTheOrder_data()
    {
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("start, check") << QStringList{u"start"_s, u"check"_s};
        QTest::newRow("check, start") << QStringList{u"check"_s, u"start"_s};
        QTest::newRow("start, start") << QStringList{u"start"_s, u"start"_s};
        QTest::newRow("check, check") << QStringList{u"check"_s, u"check"_s};
    }

    void oneControllerWhateverTheOrder()
    {
        QFETCH(QStringList, calls);
        FeedServer server;
        server.body = appcast(server, {u"0.1.0"_s});
        auto driver = std::make_shared<RecordingUserDriver>();
        FrameworkUpdateService service(environment(server.feed(), driver));
        const auto call = [&](const QString &name) {
            if (name == u"start"_s)
                service.start();
            else
                service.checkForUpdates();
        };
        call(calls[0]);
        const auto *first = service.controller();
        QVERIFY(first);
        // Either call on its own starts the updater.
        QVERIFY(first->isUpdaterStarted());
        call(calls[1]);
        QCOMPARE(service.controller(), first);
        QSignalSpy finished(service.controller(), &UpdaterController::checkFinished);
        QVERIFY(finished.wait());
        // The launch check and the user's check while it runs are one request, answered once.
        QCOMPARE(server.paths, QStringList{u"/appcast.xml"_s});
        // An alert appears only when a user check was among the calls; two starts check silently.
        QCOMPARE(driver->alerts.size(), calls.contains(u"check"_s) ? 1 : 0);
    }

    // Reads feed URL and version from Info.json in a temporary bundle folder; an empty feed string
    // becomes an empty QUrl.
    void bundleGivesFeedAndVersion()
    {
        QTemporaryDir folder;
        test::writeFile(
            folder.filePath(u"Info.json"_s),
            "{\"BundleVersion\": \"1.4.2\", \"UpdateFeedURL\": \"https://updates.example.org/appcast.xml\"}");
        auto env = UpdaterController::Environment::fromBundle(AppBundle(folder.path()), nullptr);
        QCOMPARE(env.feed, QUrl(u"https://updates.example.org/appcast.xml"_s));
        QCOMPARE(env.currentVersion, u"1.4.2"_s);
        // The environment has an HTTP client even though nullptr was passed above.
        QVERIFY(env.http);

        test::writeFile(folder.filePath(u"Info.json"_s),
                        "{\"BundleVersion\": \"1.4.2\", \"UpdateFeedURL\": \"\"}");
        QCOMPARE(UpdaterController::Environment::fromBundle(AppBundle(folder.path()), nullptr).feed, QUrl());
    }
};

} // namespace arklet

QTEST_GUILESS_MAIN(arklet::UpdatesTest)
#include "updatestest.moc"
