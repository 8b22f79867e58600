/*
 * Widget tests for the welcome view and for the settings and welcome windows that the application
 * opens through its window registry. Each test builds a fresh TestEnvironment, so a stored choice
 * never carries over from one test to the next. The Welcome helper builds the view directly over a
 * model, while Shell wires the services the way main() does. The hide-at-launch choice is read
 * straight from the INI defaults file of the test bundle, so the tests check both what the view
 * shows and what reaches disk. Screenshots are saved under the test name for the light and dark
 * palettes.
 */
#include "appdelegate.h"
#include "appmodel.h"
#include "arkletapp.h"
#include "externallinkbutton.h"
#include "linkstyle.h"
#include "noupdateservice.h"
#include "screenshots.h"
#include "settingsview.h"
#include "styles.h"
#include "symbolview.h"
#include "testenvironment.h"
#include "welcomeview.h"
#include "windowregistry.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace arklet;
using namespace arklet::test;

namespace {

const QString testName = u"welcometest"_s;

/// The user-defaults file of the test bundle.
QString defaultsFile(const TestEnvironment &env)
{
    // The path joins the environment root with the default test identifier, as in
    // <root>/<identifier>.defaults.ini; every test that reads or deletes the stored choice goes
    // through here, so they all name the same file.
    return env.root() + u'/' + TestEnvironment::defaultTestIdentifier() + u".defaults.ini"_s;
}

/// What the user defaults hold under "hidesWelcomeAtLaunch"; invalid when nothing.
QVariant storedFlag(const TestEnvironment &env)
{
    // An absent key gives an invalid QVariant, which the tests use to tell a choice that was never
    // stored from a stored false.
    return QSettings(defaultsFile(env), QSettings::IniFormat).value(u"hidesWelcomeAtLaunch"_s);
}

/// A welcome view over a model, shown as its own window.
struct Welcome
{
    // The helper owns the view, so the window is destroyed when the helper leaves scope at the end
    // of each test block.
    std::unique_ptr<WelcomeView> view;

    explicit Welcome(AppModel &model)
        : view(std::make_unique<WelcomeView>(model))
    {
        view->show();
        // Geometry checks and mouse clicks below need a shown, exposed window, so a window that
        // never appears is recorded as a failure here.
        if (!QTest::qWaitForWindowExposed(view.get()))
            QTest::qFail("The welcome window did not show.", __FILE__, __LINE__);
    }

    // These accessors look children up by object name, so renaming hidesAtLaunch, continue or a
    // label in the view breaks these tests.
    QCheckBox *checkBox() const { return view->findChild<QCheckBox *>(u"hidesAtLaunch"_s); }
    QPushButton *continueButton() const { return view->findChild<QPushButton *>(u"continue"_s); }
    QString text(const QString &name) const { return view->findChild<QLabel *>(name)->text(); }
};

/// The application as main() wires it.
struct Shell
{
    // The shell's settings go to shell.ini under the environment root, a separate file from the
    // one defaultsFile names.
    explicit Shell(TestEnvironment &env)
        : defaults(std::make_shared<QSettings>(env.root() + u"/shell.ini"_s, QSettings::IniFormat))
        , delegate(env.bundle(), env.environment(), updates)
        , app(delegate, updates, defaults)
    { }

    // Members are built in declaration order, not initializer order: updates comes first so
    // delegate and app receive a constructed service, and defaults exists before app takes its
    // share of it.
    NoUpdateService updates;
    std::shared_ptr<QSettings> defaults;
    AppDelegate delegate;
    ArkletApp app;
};

} // namespace

class WelcomeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void texts();
    void links();
    void firstLaunchAndTheStoredChoice();
    void choiceReloadsWhenShown();
    void windowsOfTheApplication();
    void returnClosesTheWindow_data();
    void returnClosesTheWindow();
};

void WelcomeTest::texts()
{
    TestEnvironment env;
    auto model = env.makeModel();
    Welcome w(*model);

    // The view has a fixed width of 520; windowsOfTheApplication checks that the window takes the
    // same width.
    QCOMPARE(w.view->width(), 520);
    QCOMPARE(w.text(u"welcomeTitle"_s), u"Welcome to Arklet"_s);
    QCOMPARE(w.text(u"welcomeSubtitle"_s), u"How Arklet works with your accounts and data."_s);
    auto *title = w.view->findChild<QLabel *>(u"welcomeTitle"_s);
    QCOMPARE(title->font().weight(), QFont::DemiBold);
    // The title must be larger than the application font and demi-bold, and the subtitle must use
    // the secondary colour that Styles derives from the view's palette.
    QVERIFY(title->font().pointSizeF() > QApplication::font().pointSizeF());
    auto *subtitle = w.view->findChild<QLabel *>(u"welcomeSubtitle"_s);
    QCOMPARE(subtitle->palette().color(QPalette::WindowText), Styles::secondary(w.view->palette()));
    auto *shield = w.view->findChild<SymbolView *>();
    QCOMPARE(shield->symbol(), u"lock.shield"_s);
    QCOMPARE(shield->style(), TextStyle::tint);

    const QList<WelcomePoint *> points = w.view->points();
    // Exactly three points are expected, and each row of expected holds the symbol name, title and
    // description in display order.
    QCOMPARE(points.size(), 3);
    const QList<QStringList> expected{
        {u"arrow.left.arrow.right"_s, u"Direct between GitHub and Dropbox"_s,
         u"Arklet works directly between your GitHub account and your Dropbox from your computer. No "
         u"Quorvane server or service is involved, and nothing is sent to us."_s},
        {u"key"_s, u"Only a sign-in token is kept"_s,
         u"You sign in on GitHub’s and Dropbox’s own pages. Arklet keeps only the sign-in token, in your "
         u"system keyring."_s},
        {u"internaldrive"_s, u"Temporary sync cache"_s,
         u"Each backup caches one repository at a time on your computer and clears its cache after each "
         u"repository. If the app quits during a sync, the next sync clears the leftover cache."_s},
    };
    for (int i = 0; i < 3; ++i) {
        WelcomePoint *point = points.at(i);
        QCOMPARE(point->symbol(), expected.at(i).at(0));
        QCOMPARE(point->findChild<QLabel *>(u"pointTitle"_s)->text(), expected.at(i).at(1));
        QCOMPARE(point->findChild<QLabel *>(u"pointDescription"_s)->text(), expected.at(i).at(2));
        auto *symbol = point->findChild<SymbolView *>();
        QCOMPARE(symbol->symbol(), expected.at(i).at(0));
        QCOMPARE(symbol->style(), TextStyle::tint);
        // The symbol view of each row must show the same symbol name the point reports, in the
        // tint style and 24 wide.
        QCOMPARE(symbol->width(), 24);
        // Top to bottom, in order.
        if (i > 0)
            QVERIFY(point->y() > points.at(i - 1)->y());
    }

    // The whole fits: the last row ends one margin above the bottom, nothing cut off.
    QPushButton *button = w.continueButton();
    QCOMPARE(button->text(), u"Continue"_s);
    QVERIFY(button->isDefault());
    QCOMPARE(w.checkBox()->text(), u"Don't show this again"_s);
    // This maps the button's bottom edge into view coordinates; the check below allows a 28 margin
    // beneath it with one pixel of slack.
    const int bottom = button->mapTo(w.view.get(), QPoint(0, button->height())).y();
    QVERIFY2(bottom <= w.view->height() - 28 + 1,
             qPrintable(u"%1 of %2"_s.arg(bottom).arg(w.view->height())));
    // Every label must be at least as tall as its text needs at its width, so no wrapped line is
    // cut off; a failure names the label's text.
    for (auto *label : w.view->findChildren<QLabel *>())
        QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(label->text()));
    saveScreenshot(w.view.get(), testName, u"welcome"_s);

    // The dark screenshot reuses the same view with only the palette swapped, so both images show
    // the same layout.
    w.view->setPalette(darkPalette());
    saveScreenshot(w.view.get(), testName, u"welcome-dark"_s);
}

void WelcomeTest::links()
{
    TestEnvironment env;
    auto model = env.makeModel();
    Welcome w(*model);

    const auto buttons = w.view->findChildren<ExternalLinkButton *>();
    // The loop expects the order findChildren yields to match both AppLink::allCases() and the
    // left-to-right placement of the buttons.
    QCOMPARE(buttons.size(), 3);
    QStringList titles;
    for (int i = 0; i < buttons.size(); ++i) {
        ExternalLinkButton *button = buttons.at(i);
        titles.append(button->text());
        QCOMPARE(button->link(), AppLink::allCases().at(i));
        // A page without an address shows disabled.
        QCOMPARE(button->isEnabled(), button->link().url().has_value());
        QVERIFY(LinkStyle::isApplied(button));
        if (i > 0)
            QVERIFY(button->x() > buttons.at(i - 1)->x());
    }
    QCOMPARE(titles, (QStringList{u"Learn More"_s, u"Privacy Policy"_s, u"Terms of Use"_s}));
}

void WelcomeTest::firstLaunchAndTheStoredChoice()
{
    TestEnvironment env;
    {
        // First launch: nothing stored, the box is clear, and showing it stores nothing.
        auto model = env.makeModel();
        // A new environment has no stored flag, so the model reports that the welcome shows at
        // launch.
        QVERIFY(model->firstLaunch().showsWelcomeAtLaunch());
        Welcome w(*model);
        QVERIFY(!w.checkBox()->isChecked());
        QVERIFY(!storedFlag(env).isValid());

        // Checking the box stores the choice at once; the window is never continued.
        QTest::mouseClick(w.checkBox(), Qt::LeftButton);
        QVERIFY(w.checkBox()->isChecked());
        // The model and the file both change on the click itself, before any Continue.
        QVERIFY(!model->firstLaunch().showsWelcomeAtLaunch());
        QCOMPARE(storedFlag(env), QVariant(true));
        saveScreenshot(w.view.get(), testName, u"welcome-hidden"_s);
    }
    {
        // The next launch: the welcome window would not open; opened from the Help menu it shows the box
        // checked.
        auto model = env.makeModel();
        // A second model made from the same environment reads the stored true, so the choice
        // outlives the model that wrote it.
        QVERIFY(!model->firstLaunch().showsWelcomeAtLaunch());
        Welcome w(*model);
        QVERIFY(w.checkBox()->isChecked());

        // Clearing it makes the window open again at the launch after.
        QTest::mouseClick(w.checkBox(), Qt::LeftButton);
        // Clearing the box stores an explicit false instead of removing the key, so storedFlag is
        // valid and false.
        QCOMPARE(storedFlag(env), QVariant(false));
        // "Continue" only closes.
        QTest::mouseClick(w.continueButton(), Qt::LeftButton);
        QVERIFY(!w.view->isVisible());
        QCOMPARE(storedFlag(env), QVariant(false));
    }
    auto model = env.makeModel();
    // A model made after both blocks reads the stored false and shows the welcome again.
    QVERIFY(model->firstLaunch().showsWelcomeAtLaunch());
}

void WelcomeTest::choiceReloadsWhenShown()
{
    TestEnvironment env;
    auto model = env.makeModel();
    Welcome w(*model);
    QVERIFY(!w.checkBox()->isChecked());

    // The main window or another launch changes the stored flag while this window is hidden.
    w.view->hide();
    // The flag changes through the model while the view is hidden; the box must reflect it when
    // the view is shown again, so the view reloads on show and not only when it is built.
    model->firstLaunch().setShowsWelcomeAtLaunch(false);
    w.view->show();
    QVERIFY(w.checkBox()->isChecked());
    QCOMPARE(storedFlag(env), QVariant(true));

    w.view->hide();
    // Deleting the defaults file resets the stored choice, so the new model and view start from
    // nothing.
    QVERIFY(QFile::remove(defaultsFile(env)));
    model = env.makeModel();
    Welcome again(*model);
    QVERIFY(!again.checkBox()->isChecked());
    // Loading the flag is no change: nothing is written.
    QVERIFY(!QFile::exists(defaultsFile(env)) || !storedFlag(env).isValid());
}

void WelcomeTest::windowsOfTheApplication()
{
    TestEnvironment env;
    Shell shell(env);

    // The registry returns the window it opened; the settings window has a fixed size of 500 by
    // 360 and its own title.
    QWidget *settings = shell.app.windows().open(WindowRegistry::settingsWindow);
    QVERIFY(settings);
    QVERIFY(QTest::qWaitForWindowExposed(settings));
    auto *settingsView = settings->findChild<SettingsView *>();
    QVERIFY(settingsView);
    QCOMPARE(settings->size(), QSize(500, 360));
    QCOMPARE(settings->windowTitle(), u"Arklet Settings"_s);
    saveScreenshot(settings, testName, u"settings-window"_s);

    QWidget *welcome = shell.app.windows().open(WindowRegistry::welcomeWindow);
    QVERIFY(welcome);
    QVERIFY(QTest::qWaitForWindowExposed(welcome));
    auto *welcomeView = welcome->findChild<WelcomeView *>();
    QVERIFY(welcomeView);
    QCOMPARE(welcome->windowTitle(), u"Welcome to Arklet"_s);
    // Sized to its content.
    QCOMPARE(welcome->size(), welcomeView->size());
    QCOMPARE(welcome->width(), 520);
    saveScreenshot(welcome, testName, u"welcome-window"_s);
}

void WelcomeTest::returnClosesTheWindow_data()
{
    QTest::addColumn<QString>("focus");

    // An empty focus name leaves focus where the window puts it on opening; the other rows move
    // focus to the check box or to a link before Return is pressed.
    QTest::newRow("as opened") << QString();
    QTest::newRow("on the check box") << u"hidesAtLaunch"_s;
    QTest::newRow("on a link") << u"link"_s;
}

void WelcomeTest::returnClosesTheWindow()
{
    QFETCH(QString, focus);
    TestEnvironment env;
    Shell shell(env);
    QPointer<QWidget> window = shell.app.windows().open(WindowRegistry::welcomeWindow);
    QVERIFY(QTest::qWaitForWindowActive(window));
    auto *view = window->findChild<WelcomeView *>();
    if (focus == u"hidesAtLaunch"_s) {
        view->findChild<QCheckBox *>(focus)->setFocus();
    } else if (focus == u"link"_s) {
        auto *link = view->findChild<ExternalLinkButton *>();
        // A link without an address is disabled and a disabled widget cannot take focus, so the
        // first link is enabled here only so it can hold focus.
        link->setEnabled(true);
        link->setFocus();
    }
    QWidget *target = QApplication::focusWidget();
    // Return is sent to the focused widget itself, and that widget must lie inside the welcome
    // window for the row to test anything.
    QVERIFY(target && window->isAncestorOf(target));

    QTest::keyClick(target, Qt::Key_Return);
    // The QPointer turns null once the window is deleted and QTRY_VERIFY polls until then, so the
    // window must be destroyed, not just hidden.
    QTRY_VERIFY(!window);
    // Nothing else changed.
    QVERIFY(shell.app.model().firstLaunch().showsWelcomeAtLaunch());
    QVERIFY(!storedFlag(env).isValid());
}

QTEST_MAIN(WelcomeTest)
#include "welcometest.moc"
