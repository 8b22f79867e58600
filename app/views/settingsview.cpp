/*
 * Builds the settings window's content: a document-mode tab widget with the accounts and general
 * pages, both built on the shared model, and the window opener passed only to the accounts page.
 */
#include "settingsview.h"

#include "accountsettingsview.h"
#include "generalsettingsview.h"
#include "symbols.h"

#include <QTabWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace arklet {

SettingsView::SettingsView(AppModel &model, OpenWindow openWindow, QWidget *parent)
    : QWidget(parent)
    , m_tabs(new QTabWidget(this))
    , m_accounts(new AccountSettingsView(model, std::move(openWindow)))
    , m_general(new GeneralSettingsView(model))
{
    m_tabs->setDocumentMode(true);
    m_tabs->addTab(m_accounts, Symbols::icon(u"person.crop.circle"_s), tr("Accounts"));
    m_tabs->addTab(m_general, Symbols::icon(u"gearshape"_s), tr("General"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 0);
    layout->addWidget(m_tabs);
    // The fixed size stops the window from being resized.
    setFixedSize(500, 360);
}

} // namespace arklet
