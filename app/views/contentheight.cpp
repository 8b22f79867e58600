/*
 * Computes the height a widget's layout needs at the widget's current width, using
 * height-for-width when the layout supports it, and fixes the widget to that height.
 */
#include "contentheight.h"

#include <QLayout>
#include <QWidget>

namespace arklet {

void fitHeightToContent(QWidget *view)
{
    QLayout *layout = view->layout();
    if (!layout)
        return;
    layout->activate();
    const int width = view->width();
    const int height
        = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    if (height != view->minimumHeight() || height != view->maximumHeight())
        view->setFixedHeight(height);
}

} // namespace arklet
