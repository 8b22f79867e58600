#pragma once

#include <QWidget>

class QCheckBox;
class QPushButton;

namespace arklet {

class AppModel;

/// One point of the welcome text: a symbol beside a title and a description.
class WelcomePoint : public QWidget
{
    Q_OBJECT
public:
    WelcomePoint(const QString &symbol, const QString &title, const QString &description,
                 QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    QString title() const { return m_title; }
    QString description() const { return m_description; }

private:
    QString m_symbol;
    QString m_title;
    QString m_description;
};

/// The content of the welcome window: how Arklet treats accounts and data, the help links, and whether the
/// window opens at launch. The check box shows the stored choice each time the view is shown and stores
/// every change at once.
class WelcomeView : public QWidget
{
    Q_OBJECT
public:
    explicit WelcomeView(AppModel &model, QWidget *parent = nullptr);

    /// "Don't show this again".
    bool hidesAtLaunch() const;

    /// The three points, in order.
    QList<WelcomePoint *> points() const;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void fitHeight();
    void dismissWindow();

    AppModel &m_model;
    QCheckBox *m_hidesAtLaunch = nullptr;
    QPushButton *m_continue = nullptr;
};

} // namespace arklet
