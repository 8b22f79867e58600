#pragma once

#include <QWidget>

namespace arklet {

/// The small picture of an outside service, set beside the service's name: the application's own artwork
/// when its resources carry it, else the service's symbol in the secondary style. Always `size` × `size`,
/// centred, and hidden from accessibility.
class ServiceIcon : public QWidget
{
    Q_OBJECT
public:
    enum class Service { gitHub, dropbox };
    Q_ENUM(Service)

    ServiceIcon(Service service, qreal size, QWidget *parent = nullptr);

    Service service() const { return m_service; }
    /// The side of the square the picture fills.
    qreal iconSize() const { return m_size; }

    /// The artwork's name in the application's resources ("ServiceGitHub", "ServiceDropbox").
    static QString artworkName(Service service);
    /// The symbol shown when that artwork is missing.
    static QString symbolName(Service service);
    /// Whether the picture is the artwork (else the symbol).
    static bool usesArtwork(Service service);
    /// The picture for `palette`: `size` × `size` device-independent pixels at `devicePixelRatio`, the
    /// artwork stretched to fill it.
    static QPixmap picture(Service service, qreal size, const QPalette &palette,
                           qreal devicePixelRatio = 1.0);

    /// What this widget paints.
    QPixmap picture() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int side() const;

    Service m_service;
    qreal m_size;
};

} // namespace arklet
