#pragma once

#include <QWidget>
#include <functional>

class QTabWidget;

namespace arklet {

class AppModel;
class AccountSettingsView;
class GeneralSettingsView;

/// The content of the settings window: the "Accounts" and "General" tabs, 500 × 360.
class SettingsView : public QWidget
{
    Q_OBJECT
public:
    /// Opens a window by its identifier.
    using OpenWindow = std::function<void(const QString &)>;

    SettingsView(AppModel &model, OpenWindow openWindow, QWidget *parent = nullptr);

    QTabWidget *tabs() const { return m_tabs; }
    AccountSettingsView *accounts() const { return m_accounts; }
    GeneralSettingsView *general() const { return m_general; }

private:
    QTabWidget *m_tabs;
    AccountSettingsView *m_accounts;
    GeneralSettingsView *m_general;
};

} // namespace arklet
