/*
 * Builds grouped settings sections. FormSection stacks an optional indented header above a
 * FormRows box, and each row added through it is wrapped in its own widget inside that box.
 * FormRows paints the rounded background and draws separators only between rows that are not
 * hidden, repainting when a row is shown or hidden. Rows from addLabeledRow carry a label named
 * "rowLabel" that rowLabel finds again; formSectionHeader and setScrollingFormContent are helpers
 * for putting together whole tabs.
 */
#include "formsection.h"

#include "fonts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace arklet {

/// The rounded box of a section's rows.
class FormRows : public QWidget
{
public:
    explicit FormRows(QWidget *parent)
        : QWidget(parent)
        , m_layout(new QVBoxLayout(this))
    {
        m_layout->setContentsMargins(0, 2, 0, 2);
        m_layout->setSpacing(0);
    }

    QWidget *add(QLayout *content)
    {
        auto *row = new QWidget(this);
        row->setObjectName(u"formRow"_s);
        // The row widget takes ownership of the layout. Its 12-pixel side margins match the inset
        // of the separator lines drawn in paintEvent.
        row->setLayout(content);
        content->setContentsMargins(12, 7, 12, 7);
        m_layout->addWidget(row);
        // Showing or hiding a row changes which gaps need a separator, so this filter repaints the
        // box whenever a row is shown or hidden.
        row->installEventFilter(this);
        return row;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
            update();
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette &colours = palette();
        QColor line = colours.color(QPalette::WindowText);
        line.setAlphaF(0.14);

        QPainterPath box;
        // Inset by half a pixel so the 1-pixel border is not cut off at the widget's edges.
        box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        painter.fillPath(box, colours.color(QPalette::Base));
        painter.setPen(QPen(line, 1));
        painter.drawPath(box);

        // A line between each two visible rows, inset like the rows' content.
        line.setAlphaF(0.09);
        painter.setPen(QPen(line, 1));
        const QWidget *previous = nullptr;
        for (int i = 0; i < m_layout->count(); ++i) {
            const QWidget *row = m_layout->itemAt(i)->widget();
            if (!row || row->isHidden())
                continue;
            if (previous) {
                // Midway in the gap between the two rows. With spacing 0, a row whose bottom() is
                // 30 (inclusive) and a next row starting at 31 give y = 30.5 + 0.5 = 31.0.
                const qreal y = (previous->geometry().bottom() + row->geometry().top()) / 2.0 + 0.5;
                painter.drawLine(QPointF(12, y), QPointF(width() - 12, y));
            }
            previous = row;
        }
    }

private:
    QVBoxLayout *m_layout;
};

FormSection::FormSection(QWidget *header, QWidget *parent)
    : QWidget(parent)
    , m_rows(new FormRows(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    if (header) {
        // Reparented so the section owns the header and deletes it along with itself.
        header->setParent(this);
        auto *indented = new QHBoxLayout;
        indented->setContentsMargins(4, 0, 0, 0);
        indented->addWidget(header);
        indented->addStretch(1);
        layout->addLayout(indented);
    }
    layout->addWidget(m_rows);
}

QWidget *FormSection::addRow(QWidget *content)
{
    auto *layout = new QHBoxLayout;
    layout->addWidget(content);
    return addRow(layout);
}

QWidget *FormSection::addRow(QLayout *content)
{
    return m_rows->add(content);
}

QWidget *FormSection::addLabeledRow(const QString &label, QWidget *value)
{
    auto *layout = new QHBoxLayout;
    layout->setSpacing(12);
    auto *title = new QLabel(label);
    title->setObjectName(u"rowLabel"_s);
    title->setBuddy(value);
    layout->addWidget(title, 0, Qt::AlignVCenter);
    layout->addWidget(value, 1, Qt::AlignVCenter);
    return addRow(layout);
}

QLabel *FormSection::rowLabel(QWidget *row)
{
    // Only direct children of the row are searched, so labels nested inside the value widget are
    // never matched.
    return row ? row->findChild<QLabel *>(u"rowLabel"_s, Qt::FindDirectChildrenOnly) : nullptr;
}

QWidget *formSectionHeader(QWidget *icon, const QString &title)
{
    auto *header = new QWidget;
    auto *layout = new QHBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    if (icon)
        layout->addWidget(icon, 0, Qt::AlignVCenter);
    auto *name = new QLabel(title, header);
    name->setObjectName(u"sectionTitle"_s);
    Fonts::apply(name, FontRole::headline);
    layout->addWidget(name, 0, Qt::AlignVCenter);
    return header;
}

void setScrollingFormContent(QWidget *tab, QWidget *content)
{
    auto *scroll = new QScrollArea(tab);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    // Both backgrounds are left unfilled so the window's colour shows around the rounded boxes.
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    auto *outer = new QVBoxLayout(tab);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
}

} // namespace arklet
