#pragma once

#include <QWidget>

class QLabel;

namespace arklet {

class SymbolView;

/// What a pane shows when it has nothing to show: a large symbol, a title and an optional description,
/// centred.
class EmptyStateView : public QWidget
{
    Q_OBJECT
public:
    EmptyStateView(const QString &symbol, const QString &title, const QString &description = {},
                   QWidget *parent = nullptr);

    QString title() const;
    QString description() const;
    /// An empty description hides it.
    void setDescription(const QString &description);
    QString symbol() const;

private:
    SymbolView *m_symbol;
    QLabel *m_title;
    QLabel *m_description;
};

} // namespace arklet
