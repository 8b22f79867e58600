#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>

class QSettings;
class QWidget;

namespace arklet {

/// The application's windows, each opened by its identifier, made once and brought to the front when it is
/// open already. Each window's content comes from the factory of its identifier.
class WindowRegistry : public QObject
{
    Q_OBJECT
public:
    static inline const QString mainWindow = QStringLiteral("main");
    static inline const QString welcomeWindow = QStringLiteral("welcome");
    static inline const QString downloadWindow = QStringLiteral("download");
    static inline const QString gitHubSignInWindow = QStringLiteral("github-sign-in");
    /// The settings window, which nothing opens by name but the menu.
    static inline const QString settingsWindow = QStringLiteral("settings");

    /// Makes a window's content; the window takes ownership.
    using ContentFactory = std::function<QWidget *()>;

    /// The window's fixed properties.
    struct Scene
    {
        QString identifier;
        QString title;
        /// The content's smallest size; empty for none.
        QSize minimumSize;
        /// The window takes the content's size and cannot be resized beyond its limits.
        bool sizedToContent = false;
        /// The window's size and position are kept for the next launch.
        bool remembersFrame = false;
    };

    /// Every scene, in declaration order.
    static QList<Scene> scenes();
    static std::optional<Scene> scene(const QString &identifier);

    /// `defaults` keeps the main window's frame; may be null.
    explicit WindowRegistry(std::shared_ptr<QSettings> defaults, QObject *parent = nullptr);
    ~WindowRegistry() override;

    /// Replaces the content factory of a scene; until one is set, a placeholder shows.
    void setContentFactory(const QString &identifier, ContentFactory factory);

    /// Opens the window, or raises it when it is open; null for an unknown identifier.
    QWidget *open(const QString &identifier);
    /// The open window of the identifier; null when closed.
    QWidget *window(const QString &identifier) const;

    /// The key under which the main window's frame is kept.
    static QString frameKey(const QString &identifier);

Q_SIGNALS:
    /// A window was made (not when an open one is raised); its content is in place.
    void windowCreated(const QString &identifier, QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *makeWindow(const Scene &scene);
    QWidget *placeholder(const Scene &scene) const;
    void saveFrame(const QString &identifier, QWidget *window);

    std::shared_ptr<QSettings> m_defaults;
    QHash<QString, ContentFactory> m_factories;
    QHash<QString, QPointer<QWidget>> m_windows;
};

} // namespace arklet
