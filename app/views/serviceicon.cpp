/*
 * Gives a service's picture either from SVG artwork in the resources or, when that artwork is
 * missing, from a named symbol drawn in the secondary colour. The static picture renders for any
 * size, palette and pixel ratio. The widget calls it on each paint with its own values and holds a
 * fixed square of side() pixels.
 */
#include "serviceicon.h"

#include "decorativeaccessible.h"
#include "resources.h"
#include "styles.h"
#include "symbols.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>

namespace arklet {

ServiceIcon::ServiceIcon(Service service, qreal size, QWidget *parent)
    : QWidget(parent)
    , m_service(service)
    , m_size(size)
{
    installDecorativeAccessibility();
    setFocusPolicy(Qt::NoFocus);
    // A fixed square keeps layouts from stretching the icon.
    setFixedSize(side(), side());
}

QString ServiceIcon::artworkName(Service service)
{
    switch (service) {
    case Service::gitHub:
        return QStringLiteral("ServiceGitHub");
    case Service::dropbox:
        return QStringLiteral("ServiceDropbox");
    }
    // Reached only for a value outside the enum; the empty name makes usesArtwork false.
    return {};
}

QString ServiceIcon::symbolName(Service service)
{
    switch (service) {
    case Service::gitHub:
        return QStringLiteral("chevron.left.forwardslash.chevron.right");
    case Service::dropbox:
        return QStringLiteral("shippingbox");
    }
    return {};
}

bool ServiceIcon::usesArtwork(Service service)
{
    return Artwork::exists(artworkName(service));
}

QPixmap ServiceIcon::picture(Service service, qreal size, const QPalette &palette, qreal devicePixelRatio)
{
    // The size is rounded and kept at least 1, so a size of 0.3 still gives a 1-pixel square.
    const int side = std::max(1, qRound(size));
    if (!usesArtwork(service))
        return Symbols::pixmap(symbolName(service), side, Styles::secondary(palette), devicePixelRatio);

    QSvgRenderer renderer(Artwork::path(artworkName(service)));
    // The image is made in device pixels: side 16 at ratio 2 gives 32 × 32, and the ratio set on
    // the pixmap draws it back at 16 logical pixels.
    const int pixels = qRound(side * devicePixelRatio);
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // Resizable artwork fills the square whatever its own proportions.
        renderer.setAspectRatioMode(Qt::IgnoreAspectRatio);
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    }
    QPixmap result = QPixmap::fromImage(std::move(image));
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

QPixmap ServiceIcon::picture() const
{
    return picture(m_service, m_size, palette(), devicePixelRatioF());
}

int ServiceIcon::side() const
{
    return std::max(1, qRound(m_size));
}

QSize ServiceIcon::sizeHint() const
{
    return {side(), side()};
}

QSize ServiceIcon::minimumSizeHint() const
{
    return sizeHint();
}

void ServiceIcon::paintEvent(QPaintEvent *)
{
    const QPixmap pixmap = picture();
    QPainter painter(this);
    // The square is centred in the widget; at its fixed size both offsets are 0.
    const QRect target(QPoint((width() - side()) / 2, (height() - side()) / 2), QSize(side(), side()));
    painter.drawPixmap(target, pixmap);
}

} // namespace arklet
