#pragma once

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace arklet {

class FormRows;

/// One section of a settings form in the grouped style: a header above a rounded box whose rows are
/// separated by thin lines. Rows can be hidden; the lines follow the visible ones.
class FormSection : public QWidget
{
    Q_OBJECT
public:
    /// `header` sits above the box (null for none); the section takes ownership.
    explicit FormSection(QWidget *header = nullptr, QWidget *parent = nullptr);

    /// A row holding `content`, which fills it. Returns the row, to show or hide it.
    QWidget *addRow(QWidget *content);
    /// A row holding the widgets of `content`.
    QWidget *addRow(QLayout *content);
    /// A row with `label` on the leading side and `value` after it, vertically centred. The label is the
    /// value's buddy, so assistive tools name the value by it.
    QWidget *addLabeledRow(const QString &label, QWidget *value);

    /// The label of a row made by addLabeledRow.
    static QLabel *rowLabel(QWidget *row);

private:
    FormRows *m_rows;
};

/// A section header: a small picture (null for none) then the section's name, 6 apart, vertically centred.
QWidget *formSectionHeader(QWidget *icon, const QString &title);

/// Makes `content` the whole of `tab`, scrolling vertically when it is taller than the window.
void setScrollingFormContent(QWidget *tab, QWidget *content);

} // namespace arklet
