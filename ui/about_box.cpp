#include "ui/about_box.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "ui/dialog_units.h"
#include "ui/images.h"
#include "ui/user_dialogs.h"

namespace ui {
namespace {

constexpr int kHeadingHeight = 80;

QLabel* boldText(const QString& text, const QRect& area, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    label->setGeometry(area);
    return label;
}

// A link that shows text and opens target; hidden when there is nothing to open.
QLabel* linkButton(const QString& name, const QString& text, const QString& target, int y,
                   UserDialogs& dialogs, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(target.toHtmlEscaped(), text.toHtmlEscaped()));
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    label->setGeometry(20, y, parent->width() - 40, 20);
    label->setVisible(!text.isEmpty());
    QObject::connect(label, &QLabel::linkActivated, parent,
                     [&dialogs](const QString& link) { dialogs.openUrl(QUrl(link)); });
    return label;
}

} // namespace

CDlgAbout::CDlgAbout(UserDialogs& dialogs, const AppLinks& links, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), dialogs_(dialogs)
{
    setObjectName(QStringLiteral("aboutBox"));
    setWindowTitle(QStringLiteral("About ") + kApplicationTitle);
    setFixedSize(dluX(285), dluY(210));
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    const int half = height() / 2 + 10;
    boldText(kApplicationTitle, QRect(20, kHeadingHeight + 12, width() - 40, 20), this)
        ->setObjectName(QStringLiteral("productName"));
    boldText(kVersionText, QRect(20, kHeadingHeight + 34, width() - 40, 20), this)
        ->setObjectName(QStringLiteral("version"));
    QLabel* notice = boldText(links.ownershipNotice, QRect(20, kHeadingHeight + 56, width() - 40, 40), this);
    notice->setObjectName(QStringLiteral("ownershipNotice"));
    notice->setWordWrap(true);

    company_ = linkButton(QStringLiteral("company"), links.webSite, links.webSite, half + 10, dialogs_, this);
    support_ = linkButton(QStringLiteral("support"), links.supportEmail,
                          QStringLiteral("mailto:") + links.supportEmail, half + 34, dialogs_, this);
    sales_ = linkButton(QStringLiteral("sales"), links.salesEmail, QStringLiteral("mailto:") + links.salesEmail,
                        half + 58, dialogs_, this);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    ok->setGeometry(width() - 100, height() - 38, 80, 26);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void CDlgAbout::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    // The heading band with the product's icon and name.
    painter.fillRect(QRect(0, 0, width(), kHeadingHeight), AccentColour);
    painter.drawPixmap(16, (kHeadingHeight - 48) / 2, renderImage(QStringLiteral("pellicor"), QSize(48, 48)));
    QFont heading = font();
    heading.setPointSize(font().pointSize() + 6);
    heading.setBold(true);
    painter.setFont(heading);
    painter.setPen(Qt::white);
    painter.drawText(QRect(80, 0, width() - 90, kHeadingHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     kApplicationTitle);

    painter.setPen(QPen(Qt::black, 1));
    painter.drawLine(0, height() / 2 + 10, width(), height() / 2 + 10);
    painter.drawLine(0, height() - 50, width(), height() - 50);
}

} // namespace ui
