#include "ui/images.h"

#include <QPainter>
#include <QSvgRenderer>

// The resources live in a static library; their registration must be asked for.
static void registerPellicorResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(pellicor);
        return true;
    }();
    (void)done;
}

namespace ui {

QPixmap renderImage(const QString& name, const QSize& size)
{
    registerPellicorResources();
    QSvgRenderer renderer(QStringLiteral(":/pellicor/images/%1.svg").arg(name));
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    if (renderer.isValid()) {
        QPainter painter(&pixmap);
        renderer.render(&painter);
    }
    return pixmap;
}

QIcon commandIcon(const QString& name)
{
    QIcon icon;
    icon.addPixmap(renderImage(name, QSize(32, 32)));
    icon.addPixmap(renderImage(name, QSize(16, 16)));
    return icon;
}

QPixmap productLogo()
{
    return renderImage(QStringLiteral("logo"), QSize(245, 61));
}

QIcon applicationIcon()
{
    QIcon icon;
    for (int side : {16, 32, 48, 64, 128})
        icon.addPixmap(renderImage(QStringLiteral("pellicor"), QSize(side, side)));
    return icon;
}

} // namespace ui
