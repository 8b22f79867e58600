/*
 * Checks what GitHubSignInView shows and does in each GitHubSignIn state, and how it drives the
 * AppModel's sign-in task. Each test builds a TestEnvironment, optionally with a client ID, app
 * slug, stored token or info values, and then makes the model from it. It sets a state on the
 * model and either shows the view directly or opens it through the WindowRegistry the way the
 * application does, using SignInWindow. Assertions compare the ordered texts from shownTexts, in
 * which clickable items appear in square brackets, and then click or press keys. Tests that need
 * network replies point the hosts at a FakeGitHubServer with real sleeping; the others leave the
 * host unreachable, so any task they start fails.
 */
#include "githubsigninview.h"

#include "appmodel.h"
#include "appmodeltestaccess.h"
#include "controlstyle.h"
#include "fakegithubserver.h"
#include "github/githubtokenprovider.h"
#include "screenshots.h"
#include "showntexts.h"
#include "testenvironment.h"
#include "windowregistry.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace arklet;
using namespace arklet::test;

// Lets GitHubSignIn travel through QTest::addColumn and QFETCH, which store column values as
// QVariant.
Q_DECLARE_METATYPE(arklet::GitHubSignIn)

namespace {

// Passed to saveScreenshot, which files every screenshot from this test under this name.
const QString testName = u"githubsigninview"_s;
// Passed to setGitHubClientID by each test that needs sign-in offered; the rows without it expect
// the unavailable message instead.
const QString clientID = u"Iv1.test-client-id"_s;
// Expected below the title in the signed-out idle state, in the table rows and after cancelling,
// closing or signing out.
const QString explanation
    = u"GitHub will show a page where you enter a short code. Arklet gets read-only access "
      u"to the repositories where you install it, including private ones."_s;
// Expected in the signed-in state whether or not an app slug is configured; only the Choose button
// depends on the slug.
const QString installedText
    = u"Arklet reads the repositories where it is installed — on your account or your "
      u"organizations. It cannot change them."_s;

// Only the user code and verification address vary between callers; the device code and the two
// numbers are the same for every call.
DeviceCode deviceCode(const QString &userCode, const QUrl &verification)
{
    return DeviceCode{u"device-123"_s, userCode, verification, 900, 5};
}

// Writes a compact JSON object with an accessToken under the account GitHubTokenProvider uses.
// Callers run it before makeModel, so the model sees a stored token from the start and shows the
// signed-in idle texts.
void storeToken(TestEnvironment &env)
{
    env.secrets()->items.insert(
        GitHubTokenProvider::tokenAccount(),
        QString::fromUtf8(
            QJsonDocument(QJsonObject{{u"accessToken"_s, u"ghu_stored"_s}}).toJson(QJsonDocument::Compact)));
}

// The sign-in window as the application opens it: made by the registry around the view, closed and
// deleted like any window.
struct SignInWindow
{
    // Tracks the single sign-in window it opens; open, window and close all go through it.
    WindowRegistry registry{nullptr};

    // The factory captures the model by reference, so the AppModel must outlive this object; each
    // test declares the model first, so it is destroyed last.
    explicit SignInWindow(AppModel &model)
    {
        registry.setContentFactory(WindowRegistry::gitHubSignInWindow,
                                   [&model] { return new GitHubSignInView(model); });
    }
    // Returns nullptr when the registry opens no window; findChild searches all descendants, so
    // the view may sit inside other widgets of the window.
    GitHubSignInView *open()
    {
        QWidget *window = registry.open(WindowRegistry::gitHubSignInWindow);
        return window ? window->findChild<GitHubSignInView *>() : nullptr;
    }
    // Returns nullptr once the registry no longer knows the window, which is how close detects
    // that the window is gone.
    QWidget *window() const { return registry.window(WindowRegistry::gitHubSignInWindow); }
    // Returns false if no window is open or the window refuses to close. Otherwise it runs the
    // event loop through qWaitFor until the registry drops the window, because that can happen
    // only after later events; it gives up after qWaitFor's default five seconds.
    bool close()
    {
        QWidget *open = window();
        if (!open || !open->close())
            return false;
        return QTest::qWaitFor([this] { return window() == nullptr; });
    }
};

// The view's texts below the symbol.
QStringList contentOf(GitHubSignInView *view)
{
    return shownTexts(view);
}

} // namespace

// Each slot ending in _data fills the table for the slot of the same name, which QTest runs once
// per row.
class GitHubSignInViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void states_data();
    void states();
    void unusableHostIsExplained();
    void wholeSignInThroughTheWindow();
    void closingCancelsAPendingSignIn_data();
    void closingCancelsAPendingSignIn();
    void cancelKeepsTheWindowOpen();
    void copyCodeLeavesOnlyTheCode();
    void openButtonNamesTheHost_data();
    void openButtonNamesTheHost();
    void returnPressesTheStatesDefaultButton_data();
    void returnPressesTheStatesDefaultButton();
    void signOutAndSignInAgain();
};

void GitHubSignInViewTest::states_data()
{
    // hasClientID, slug and token shape the environment, login is forced onto the model when
    // non-empty, and state is set before the view exists. shown is the expected text list, and an
    // empty defaultButton means no button may be the default.
    QTest::addColumn<bool>("hasClientID");
    QTest::addColumn<bool>("token");
    QTest::addColumn<QString>("login");
    QTest::addColumn<bool>("slug");
    QTest::addColumn<GitHubSignIn>("state");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("defaultButton");

    const GitHubSignIn idle = GitHubSignIn::idle();
    // "%unavailable" stands for the configuration's message, which states() fetches at run time.
    // These two rows show that a missing client ID outweighs both a stored token and a running
    // request.
    QTest::newRow("no client ID, token stored")
        << false << true << u"octocat"_s << true << idle
        << QStringList{u"GitHub Sign-In Unavailable"_s, u"%unavailable"_s} << QString();
    QTest::newRow("no client ID, while requesting")
        << false << false << QString() << false << GitHubSignIn::requestingCode()
        << QStringList{u"GitHub Sign-In Unavailable"_s, u"%unavailable"_s} << QString();
    QTest::newRow("idle, signed out")
        << true << false << QString() << false << idle
        << QStringList{u"Sign In to GitHub"_s, explanation, u"[Get Code]"_s} << u"Get Code"_s;
    // A token without a known login gets the generic heading, with no default button, so Return
    // does nothing in this state.
    QTest::newRow("idle, token without login")
        << true << true << QString() << false << idle
        << QStringList{u"Signed in to GitHub"_s, u"[Sign Out]"_s, u"[Sign In Again]"_s} << QString();
    QTest::newRow("idle, signed in") << true << true << u"octocat"_s << false << idle
                                     << QStringList{u"Signed in as octocat"_s, u"[Sign Out]"_s,
                                                    u"[Sign In Again]"_s}
                                     << QString();
    QTest::newRow("requesting a code")
        << true << false << QString() << false << GitHubSignIn::requestingCode()
        << QStringList{u"Sign In to GitHub"_s, u"Asking GitHub for a code…"_s, u"[busy]"_s} << QString();
    // The Open button is named after the verification host, and the full address is also listed as
    // a clickable link.
    QTest::newRow("code shown") << true << false << QString() << false
                                << GitHubSignIn::waiting(
                                       deviceCode(u"WDJB-MJHT"_s, QUrl(u"https://github.com/login/device"_s)))
                                << QStringList{u"Enter this code on GitHub"_s,
                                               u"WDJB-MJHT"_s,
                                               u"[Copy Code]"_s,
                                               u"[Open github.com]"_s,
                                               u"[https://github.com/login/device]"_s,
                                               u"[busy]"_s,
                                               u"Waiting for confirmation on GitHub…"_s,
                                               u"[Cancel]"_s}
                                << u"Open github.com"_s;
    QTest::newRow("failed") << true << false << QString() << false
                            << GitHubSignIn::failed(u"Sign-in was cancelled on GitHub."_s)
                            << QStringList{u"Sign-In Failed"_s, u"Sign-in was cancelled on GitHub."_s,
                                           u"[Try Again]"_s}
                            << u"Try Again"_s;
    // Only this row sets a slug together with the signed-in state, so it alone shows the Choose
    // button that states() clicks at the end.
    QTest::newRow("signed in, app installable")
        << true << true << u"octocat"_s << true << GitHubSignIn::signedIn(u"octocat"_s)
        << QStringList{u"Signed in as octocat"_s, installedText, u"[Choose Repositories on GitHub…]"_s,
                       u"[Done]"_s}
        << u"Done"_s;
    QTest::newRow("signed in, no app slug")
        << true << true << u"octocat"_s << false << GitHubSignIn::signedIn(u"octocat"_s)
        << QStringList{u"Signed in as octocat"_s, installedText, u"[Done]"_s} << u"Done"_s;
}

void GitHubSignInViewTest::states()
{
    QFETCH(bool, hasClientID);
    QFETCH(bool, token);
    QFETCH(QString, login);
    QFETCH(bool, slug);
    QFETCH(GitHubSignIn, state);
    QFETCH(QStringList, shown);
    QFETCH(QString, defaultButton);
    TestEnvironment env;
    // Passing nullopt instead of an empty string leaves the setting unset.
    env.setGitHubClientID(hasClientID ? std::optional<QString>(clientID) : std::nullopt);
    env.setGitHubAppSlug(slug ? std::optional<QString>(u"arklet-test"_s) : std::nullopt);
    if (token)
        storeToken(env);
    const auto model = env.makeModel();
    if (!login.isEmpty())
        AppModelTestAccess::setGitHubLogin(*model, login);
    // The state is set before the view is constructed, so the view must show the model's current
    // state when it is built, not only on later changes.
    model->setGitHubSignIn(state);

    GitHubSignInView view(*model);
    view.show();
    // Only the rows without a client ID contain the placeholder, and in those rows the
    // configuration has a message, so the dereference below has a value.
    if (shown.contains(u"%unavailable"_s))
        shown.replace(shown.indexOf(u"%unavailable"_s),
                      *model->configuration().gitHubSignInUnavailableMessage());
    QCOMPARE(contentOf(&view), shown);
    QCOMPARE(view.width(), 420);
    // shownButton is only asked for a name the row gives, and the comparison also fails if that
    // named button cannot be found.
    QPushButton *button = defaultButton.isEmpty() ? nullptr : shownButton(&view, defaultButton);
    QCOMPARE(bool(button), !defaultButton.isEmpty());
    // Every state draws its default button alike, and waits with the small spinner, never a bar.
    if (button) {
        QVERIFY(button->isDefault());
        QVERIFY(ControlStyle::isProminent(button));
    }
    QVERIFY(view.findChildren<QProgressBar *>().isEmpty());
    // Uses the row's data tag as the screenshot name, so each state gets its own image.
    QVERIFY(saveScreenshot(&view, testName, QString::fromLatin1(QTest::currentDataTag())));

    // Only the row with an app slug shows this button. The environment records opened URLs, so the
    // check compares against the configured installation address.
    if (QPushButton *choose = shownButton(&view, u"Choose Repositories on GitHub…"_s)) {
        QTest::mouseClick(choose, Qt::LeftButton);
        QCOMPARE(env.openedUrls(), QList<QUrl>{*model->configuration().gitHubAppInstallationURL()});
    }
}

void GitHubSignInViewTest::unusableHostIsExplained()
{
    TestEnvironment env;
    env.setGitHubClientID(clientID);
    // A host with an ftp scheme makes the configuration refuse sign-in even though a client ID is
    // set.
    env.setInfoValue(u"GitHubWebHost"_s, u"ftp://127.0.0.1/"_s);
    const auto model = env.makeModel();

    GitHubSignInView view(*model);
    view.show();
    // As without a client ID: no "Get Code", and the sentence that names the setting to fix.
    const QString message = model->configuration().gitHubSignInUnavailableMessage().value_or(QString());
    QVERIFY2(message.contains(u"“ftp://127.0.0.1/” in GITHUB_WEB_HOST"_s), qPrintable(message));
    QCOMPARE(contentOf(&view), (QStringList{u"GitHub Sign-In Unavailable"_s, message}));
    QVERIFY(saveScreenshot(&view, testName, u"unusable web host"_s));
}

void GitHubSignInViewTest::wholeSignInThroughTheWindow()
{
    FakeGitHubServer github;
    github.user = QJsonObject{{u"login"_s, u"octocat"_s}};
    // The user confirms only when the test says so; the window polls every second meanwhile.
    github.deviceFlow.interval = 1;
    // With never, the server keeps answering polls as still pending, so the waiting state lasts
    // until the test switches the action.
    github.deviceFlow.action = FakeGitHubServer::UserAction::never;
    TestEnvironment env;
    env.setGitHubClientID(clientID);
    env.setGitHubAppSlug(u"arklet-test"_s);
    env.setInfoValue(u"GitHubWebHost"_s, github.baseURL().toString());
    env.setInfoValue(u"GitHubAPIHost"_s, github.baseURL().toString());
    // Poll intervals are actually slept, so with an interval of 1 the window polls the fake server
    // about once a second.
    env.setRealSleep(true);
    const auto model = env.makeModel();
    SignInWindow signIn(*model);

    GitHubSignInView *view = signIn.open();
    QVERIFY(view);
    QCOMPARE(signIn.window()->windowTitle(), u"Sign In to GitHub"_s);
    QCOMPARE(signIn.window()->width(), 420);
    QCOMPARE(contentOf(view), (QStringList{u"Sign In to GitHub"_s, explanation, u"[Get Code]"_s}));
    QVERIFY(saveScreenshot(signIn.window(), testName, u"window-idle"_s));

    // The click moves the model to requesting synchronously; the code arrives only later through
    // the event loop.
    QTest::mouseClick(shownButton(view, u"Get Code"_s), Qt::LeftButton);
    QCOMPARE(contentOf(view),
             (QStringList{u"Sign In to GitHub"_s, u"Asking GitHub for a code…"_s, u"[busy]"_s}));
    QVERIFY(saveScreenshot(signIn.window(), testName, u"window-requesting"_s));

    QTRY_COMPARE(model->gitHubSignIn().kind(), GitHubSignIn::Kind::waiting);
    // The first user code the fake server handed out, shown verbatim on the view.
    const QString code = github.userCodes.value(0);
    const QString page = github.baseURL().resolved(QUrl(u"login/device"_s)).toString();
    // The button label carries only the host without its port, while the link shows the full
    // resolved page address.
    QCOMPARE(contentOf(view),
             (QStringList{u"Enter this code on GitHub"_s, code, u"[Copy Code]"_s, u"[Open 127.0.0.1]"_s,
                          u"["_s + page + u"]"_s, u"[busy]"_s, u"Waiting for confirmation on GitHub…"_s,
                          u"[Cancel]"_s}));
    QVERIFY(saveScreenshot(signIn.window(), testName, u"window-code"_s));
    QTest::mouseClick(shownButton(view, u"Open 127.0.0.1"_s), Qt::LeftButton);
    QCOMPARE(env.openedUrls(), QList<QUrl>{QUrl(page)});

    // The user enters the code on GitHub.
    github.deviceFlow.pendingPolls = github.pollCount();
    github.deviceFlow.action = FakeGitHubServer::UserAction::approve;
    // Ten seconds leaves room for several one-second poll cycles before approval arrives.
    QTRY_COMPARE_WITH_TIMEOUT(model->gitHubSignIn(), GitHubSignIn::signedIn(u"octocat"_s), 10000);
    QCOMPARE(contentOf(view),
             (QStringList{u"Signed in as octocat"_s, installedText, u"[Choose Repositories on GitHub…]"_s,
                          u"[Done]"_s}));
    QVERIFY(saveScreenshot(signIn.window(), testName, u"window-signed-in"_s));

    // Done closes the window through the registry, and QTRY waits for the deferred removal.
    QTest::mouseClick(shownButton(view, u"Done"_s), Qt::LeftButton);
    QTRY_VERIFY(!signIn.window());
    // Closing after success keeps the result for the next time the window opens.
    QCOMPARE(model->gitHubSignIn(), GitHubSignIn::signedIn(u"octocat"_s));
    QCOMPARE(model->hasGitHubToken(), true);
    // The reopened window builds a fresh view, which reads the signed-in state kept in the model.
    view = signIn.open();
    QCOMPARE(contentOf(view),
             (QStringList{u"Signed in as octocat"_s, installedText, u"[Choose Repositories on GitHub…]"_s,
                          u"[Done]"_s}));
    QVERIFY(signIn.close());
    QCOMPARE(model->gitHubSignIn(), GitHubSignIn::signedIn(u"octocat"_s));
}

void GitHubSignInViewTest::closingCancelsAPendingSignIn_data()
{
    QTest::addColumn<bool>("waitForCode");
    QTest::newRow("while the code is shown") << true;
    QTest::newRow("while the code is requested") << false;
}

void GitHubSignInViewTest::closingCancelsAPendingSignIn()
{
    QFETCH(bool, waitForCode);
    FakeGitHubServer github;
    github.deviceFlow.interval = 1;
    github.deviceFlow.action = FakeGitHubServer::UserAction::never;
    TestEnvironment env;
    env.setGitHubClientID(clientID);
    env.setInfoValue(u"GitHubWebHost"_s, github.baseURL().toString());
    env.setRealSleep(true);
    const auto model = env.makeModel();
    SignInWindow signIn(*model);
    GitHubSignInView *view = signIn.open();

    QTest::mouseClick(shownButton(view, u"Get Code"_s), Qt::LeftButton);
    // The handle is kept here because closing clears the model's reference to it, and the test
    // still checks it afterwards.
    const std::shared_ptr<TaskHandle> task = model->signInTask();
    QVERIFY(task);
    if (waitForCode)
        QTRY_COMPARE(model->gitHubSignIn().kind(), GitHubSignIn::Kind::waiting);
    else
        QCOMPARE(model->gitHubSignIn(), GitHubSignIn::requestingCode());

    // Closing cancels the task, drops it from the model and resets the state to idle before close
    // returns, in both rows.
    QVERIFY(signIn.close());
    QVERIFY(task->isCancelled());
    QCOMPARE(model->signInTask(), nullptr);
    QCOMPARE(model->gitHubSignIn(), GitHubSignIn::idle());
    // The poll's wait ends at once; the task leaves the state alone.
    QTRY_VERIFY_WITH_TIMEOUT(task->isFinished(), 5000);
    QCOMPARE(model->gitHubSignIn(), GitHubSignIn::idle());
    QCOMPARE(model->hasGitHubToken(), false);

    view = signIn.open();
    QCOMPARE(contentOf(view), (QStringList{u"Sign In to GitHub"_s, explanation, u"[Get Code]"_s}));
    QVERIFY(signIn.close());
}

void GitHubSignInViewTest::cancelKeepsTheWindowOpen()
{
    TestEnvironment env;
    env.setGitHubClientID(clientID);
    const auto model = env.makeModel();
    SignInWindow signIn(*model);
    GitHubSignInView *view = signIn.open();
    // A bare handle stands in for a running request, so Cancel has a task to cancel without any
    // network traffic.
    auto task = std::make_shared<TaskHandle>();
    model->setSignInTask(task);
    model->setGitHubSignIn(
        GitHubSignIn::waiting(deviceCode(u"WDJB-MJHT"_s, QUrl(u"https://github.com/login/device"_s))));

    QTest::mouseClick(shownButton(view, u"Cancel"_s), Qt::LeftButton);
    QVERIFY(task->isCancelled());
    QCOMPARE(model->signInTask(), nullptr);
    QCOMPARE(model->gitHubSignIn(), GitHubSignIn::idle());
    // Unlike closing, Cancel resets the model but leaves the window open and showing the idle
    // texts.
    QVERIFY(signIn.window() && signIn.window()->isVisible());
    QCOMPARE(contentOf(view), (QStringList{u"Sign In to GitHub"_s, explanation, u"[Get Code]"_s}));
    QVERIFY(saveScreenshot(signIn.window(), testName, u"window-cancelled"_s));
}

void GitHubSignInViewTest::copyCodeLeavesOnlyTheCode()
{
    TestEnvironment env;
    env.setGitHubClientID(clientID);
    const auto model = env.makeModel();
    model->setGitHubSignIn(
        GitHubSignIn::waiting(deviceCode(u"WDJB-MJHT"_s, QUrl(u"https://github.com/login/device"_s))));
    GitHubSignInView view(*model);
    view.show();

    // The clipboard takes ownership of this QMimeData, and the HTML format lets the test see
    // whether the copy replaces all earlier formats.
    auto *earlier = new QMimeData;
    earlier->setText(u"something else"_s);
    earlier->setHtml(u"<b>something else</b>"_s);
    QGuiApplication::clipboard()->setMimeData(earlier);
    QTest::mouseClick(shownButton(&view, u"Copy Code"_s), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), u"WDJB-MJHT"_s);
    // Only text/plain remains, so copying replaces the whole clipboard content, including the
    // earlier HTML.
    QCOMPARE(QGuiApplication::clipboard()->mimeData()->formats(), QStringList{u"text/plain"_s});
}

void GitHubSignInViewTest::openButtonNamesTheHost_data()
{
    QTest::addColumn<QUrl>("address");
    QTest::addColumn<QString>("label");
    // The label drops the scheme, path and port, uses the ASCII form of an international host, and
    // falls back to "Open GitHub" when the address has no host.
    QTest::newRow("GitHub") << QUrl(u"https://github.com/login/device"_s) << u"Open github.com"_s;
    QTest::newRow("with a port") << QUrl(u"http://127.0.0.1:8080/login/device"_s) << u"Open 127.0.0.1"_s;
    QTest::newRow("international host")
        << QUrl(u"https://bücher.example/device"_s) << u"Open xn--bcher-kva.example"_s;
    QTest::newRow("no host") << QUrl(u"urn:github:device"_s) << u"Open GitHub"_s;
}

void GitHubSignInViewTest::openButtonNamesTheHost()
{
    QFETCH(QUrl, address);
    QFETCH(QString, label);
    TestEnvironment env;
    env.setGitHubClientID(clientID);
    const auto model = env.makeModel();
    model->setGitHubSignIn(GitHubSignIn::waiting(deviceCode(u"WDJB-MJHT"_s, address)));
    GitHubSignInView view(*model);
    view.show();

    QPushButton *open = shownButton(&view, label);
    QVERIFY2(open, qPrintable(contentOf(&view).join(u" | "_s)));
    QTest::mouseClick(open, Qt::LeftButton);
    // The link under the buttons opens the same page.
    QTest::mouseClick(shownButton(&view, address.toString(QUrl::FullyEncoded)), Qt::LeftButton);
    // Both clicks record the same address, so the button and the link open one page.
    QCOMPARE(env.openedUrls(), (QList<QUrl>{address, address}));
    if (address.host().isEmpty())
        QVERIFY(saveScreenshot(&view, testName, u"code-without-host"_s));
}

void GitHubSignInViewTest::returnPressesTheStatesDefaultButton_data()
{
    QTest::addColumn<GitHubSignIn>("state");
    QTest::addColumn<bool>("token");
    // Read from the effects of Return: a closed window, an opened URL or a started task, checked
    // in that order.
    QTest::addColumn<QString>("expected"); // what Return did

    const GitHubSignIn code
        = GitHubSignIn::waiting(deviceCode(u"WDJB-MJHT"_s, QUrl(u"https://github.com/login/device"_s)));
    QTest::newRow("idle: Get Code") << GitHubSignIn::idle() << false << u"sign-in started"_s;
    QTest::newRow("failed: Try Again") << GitHubSignIn::failed(u"Nope."_s) << false << u"sign-in started"_s;
    QTest::newRow("code: Open") << code << false << u"page opened"_s;
    QTest::newRow("signed in: Done") << GitHubSignIn::signedIn(u"octocat"_s) << true << u"window closed"_s;
    // The signed-in idle state has no default button, so Return must neither start anything nor
    // change the state.
    QTest::newRow("signed-in idle: nothing") << GitHubSignIn::idle() << true << u"nothing"_s;
    QTest::newRow("requesting: nothing") << GitHubSignIn::requestingCode() << false << u"nothing"_s;
}

void GitHubSignInViewTest::returnPressesTheStatesDefaultButton()
{
    QFETCH(GitHubSignIn, state);
    QFETCH(bool, token);
    QFETCH(QString, expected);
    TestEnvironment env;
    env.setGitHubClientID(clientID);
    if (token)
        storeToken(env);
    const auto model = env.makeModel();
    model->setGitHubSignIn(state);
    SignInWindow signIn(*model);
    GitHubSignInView *view = signIn.open();
    // Counts state changes so the rows expecting nothing can also prove that the model's state
    // never changed.
    QSignalSpy signIns(model.get(), &AppModel::gitHubSignInChanged);

    QTest::keyClick(view, Qt::Key_Return);
    QString happened = u"nothing"_s;
    // The window check comes first, since a closed window leaves no URL or task to look at.
    if (!signIn.window() || !signIn.window()->isVisible())
        happened = u"window closed"_s;
    else if (!env.openedUrls().isEmpty())
        happened = u"page opened"_s;
    else if (model->signInTask())
        happened = u"sign-in started"_s;
    QCOMPARE(happened, expected);
    if (expected == u"nothing")
        QCOMPARE(signIns.count(), 0);
    if (const auto task = model->signInTask()) // nobody answers on the closed host: it fails soon
        QTRY_VERIFY_WITH_TIMEOUT(task->isFinished(), 10000);
}

void GitHubSignInViewTest::signOutAndSignInAgain()
{
    TestEnvironment env;
    env.setGitHubClientID(clientID);
    storeToken(env);
    const auto model = env.makeModel();
    GitHubSignInView view(*model);
    view.show();

    // Sign In Again starts a new request right away, even though a token is already stored.
    QTest::mouseClick(shownButton(&view, u"Sign In Again"_s), Qt::LeftButton);
    QCOMPARE(model->gitHubSignIn(), GitHubSignIn::requestingCode());
    const auto task = model->signInTask();
    QVERIFY(task);
    // Nobody answers on the closed host: the attempt fails.
    QTRY_COMPARE_WITH_TIMEOUT(model->gitHubSignIn().kind(), GitHubSignIn::Kind::failed, 10000);
    QVERIFY(saveScreenshot(&view, testName, u"failed-to-reach-github"_s));

    // The failed state offers only Try Again, so the test returns to idle to bring back the Sign
    // Out button.
    model->setGitHubSignIn(GitHubSignIn::idle());
    // Sign Out removes the stored token, and the view falls back to the signed-out idle texts.
    QTest::mouseClick(shownButton(&view, u"Sign Out"_s), Qt::LeftButton);
    QCOMPARE(model->hasGitHubToken(), false);
    QCOMPARE(contentOf(&view), (QStringList{u"Sign In to GitHub"_s, explanation, u"[Get Code]"_s}));
}

// QTEST_MAIN provides main for this class, and the moc include is needed because the Q_OBJECT
// class is declared in this source file.
QTEST_MAIN(GitHubSignInViewTest)
#include "githubsigninviewtest.moc"
