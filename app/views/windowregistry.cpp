/*
 * Keeps one top-level window per scene identifier, built on first open and raised on later opens.
 * open() looks the identifier up in the fixed scene table, and makeWindow() wraps content from the
 * registered factory (or a titled placeholder) in a QMainWindow for the main scene or a
 * SceneWindow for the others. Windows are held as QPointer, so one deleted on close reads as
 * absent and the next open builds it anew. The registry filters each window's events, and on Close
 * it stores the geometry of scenes that remember their frame, which makeWindow() restores on the
 * next build.
 */
#include "windowregistry.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QMainWindow>
#include <QSettings>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

/// A scene's top-level window other than the main one. A plain widget is announced as a "filler" to
/// screen readers; this one is announced as the window it is.
class SceneWindow : public QWidget
{
};

// Accessibility factory consulted for objects that need an interface; returning null leaves every
// object but a SceneWindow to the other factories and the default.
QAccessibleInterface *sceneWindowAccessible(const QString &className, QObject *object)
{
    // Without a meta-object of its own, it is asked for as a QWidget.
    if (className != u"QWidget"_s || !object || !object->isWidgetType())
        return nullptr;
    // Every plain QWidget passes the checks above, so this cast is what picks out SceneWindow;
    // other widgets get null.
    auto *window = dynamic_cast<SceneWindow *>(object);
    return window ? new QAccessibleWidget(window, QAccessible::Window) : nullptr;
}

} // namespace

QList<WindowRegistry::Scene> WindowRegistry::scenes()
{
    // The table is rebuilt on each call, so tr() gives titles in the current translation; fields
    // run identifier, title, minimum size, sizedToContent, remembersFrame.
    return {
        {mainWindow, tr("Arklet"), QSize(760, 460), false, true},
        {welcomeWindow, tr("Welcome to Arklet"), QSize(), true, false},
        {downloadWindow, tr("Download Repository"), QSize(), true, false},
        {settingsWindow, tr("Arklet Settings"), QSize(), true, false},
        {gitHubSignInWindow, tr("Sign In to GitHub"), QSize(), true, false},
    };
}

std::optional<WindowRegistry::Scene> WindowRegistry::scene(const QString &identifier)
{
    // Linear search over the scenes; an unknown identifier gives nullopt, which open() turns into
    // a null window.
    for (const auto &scene : scenes()) {
        if (scene.identifier == identifier)
            return scene;
    }
    return std::nullopt;
}

WindowRegistry::WindowRegistry(std::shared_ptr<QSettings> defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(std::move(defaults))
{ }

WindowRegistry::~WindowRegistry()
{
    // Windows already closed were deleted by WA_DeleteOnClose and their QPointer reads null, so
    // deleting it does nothing.
    for (const auto &window : std::as_const(m_windows))
        delete window.data();
}

QString WindowRegistry::frameKey(const QString &identifier)
{
    // For example "main" gives "windowFrame/main".
    return u"windowFrame/"_s + identifier;
}

void WindowRegistry::setContentFactory(const QString &identifier, ContentFactory factory)
{
    // Replaces any earlier factory; an open window keeps its content, since open() raises it
    // rather than rebuilding.
    m_factories.insert(identifier, std::move(factory));
}

QWidget *WindowRegistry::window(const QString &identifier) const
{
    // A missing key and a window deleted on close both give a null QPointer, so both return
    // nullptr.
    return m_windows.value(identifier).data();
}

QWidget *WindowRegistry::open(const QString &identifier)
{
    QWidget *window = this->window(identifier);
    if (!window) {
        const auto found = scene(identifier);
        if (!found)
            return nullptr;
        window = makeWindow(*found);
        m_windows.insert(identifier, window);
        // Emitted after insertion, so a handler calling window() already finds it.
        Q_EMIT windowCreated(identifier, window);
    }
    // A minimized window needs showNormal(); show() alone would leave it minimized.
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
    return window;
}

QWidget *WindowRegistry::makeWindow(const Scene &scene)
{
    // A missing factory gives an empty std::function, which tests false.
    const auto factory = m_factories.value(scene.identifier);
    QWidget *content = factory ? factory() : placeholder(scene);
    // A default QSize() is empty, so in the table only the main scene gets a minimum, 760 by 460.
    if (!scene.minimumSize.isEmpty())
        content->setMinimumSize(scene.minimumSize);

    QWidget *window = nullptr;
    if (scene.identifier == mainWindow) {
        // The main window carries the menu bar.
        auto *main = new QMainWindow;
        main->setCentralWidget(content);
        window = main;
    } else {
        // A function-local static runs its initializer once, so the factory is installed just
        // before the first SceneWindow exists.
        static const bool accessibleInstalled = [] {
            QAccessible::installFactory(sceneWindowAccessible);
            return true;
        }();
        Q_UNUSED(accessibleInstalled);
        window = new SceneWindow;
        auto *layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
        // The window's minimum and maximum follow the content's, so it cannot be resized past
        // them.
        if (scene.sizedToContent)
            layout->setSizeConstraint(QLayout::SetMinAndMaxSize);
    }
    // eventFilter reads this name back to find the scene when saving the frame.
    window->setObjectName(scene.identifier);
    window->setWindowTitle(scene.title);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->installEventFilter(this);

    if (scene.remembersFrame) {
        const auto frame
            = m_defaults ? m_defaults->value(frameKey(scene.identifier)).toByteArray() : QByteArray();
        // Falls back when nothing is stored or the bytes are refused; a size hint of 800 by 500
        // grows to 960 by 600.
        if (frame.isEmpty() || !window->restoreGeometry(frame))
            window->resize(window->sizeHint().expandedTo(QSize(960, 600)));
    }
    return window;
}

QWidget *WindowRegistry::placeholder(const Scene &scene) const
{
    auto *label = new QLabel(scene.title);
    label->setAlignment(Qt::AlignCenter);
    label->setMargin(24);
    // Settings gets a fixed 500 by 360; other content-sized scenes at least 420 by 280.
    if (scene.identifier == settingsWindow)
        label->setFixedSize(500, 360);
    else if (scene.sizedToContent)
        label->setMinimumSize(420, 280);
    return label;
}

void WindowRegistry::saveFrame(const QString &identifier, QWidget *window)
{
    const auto found = scene(identifier);
    if (found && found->remembersFrame && m_defaults) {
        m_defaults->setValue(frameKey(identifier), window->saveGeometry());
        // Written to storage at once rather than when the settings object goes away.
        m_defaults->sync();
    }
}

bool WindowRegistry::eventFilter(QObject *watched, QEvent *event)
{
    // Close arrives before WA_DeleteOnClose deletes the window, so its geometry can still be read;
    // passing the event on lets the close proceed.
    if (event->type() == QEvent::Close) {
        auto *window = qobject_cast<QWidget *>(watched);
        if (window)
            saveFrame(window->objectName(), window);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace arklet
