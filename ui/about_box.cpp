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
constexpr int kMargin = 20;
constexpr int kLineGap = 6;
constexpr int kOkWidth = 80;
constexpr int kOkHeight = 26;

// A bold text at y, as tall as its wrapped lines need; hidden when empty.
QLabel* boldText(const QString& name, const QString& text, int& y, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    label->setWordWrap(true);
    const int width = parent->width() - 2 * kMargin;
    label->setGeometry(kMargin, y, width, label->heightForWidth(width));
    label->setVisible(!text.isEmpty());
    if (!text.isEmpty())
        y += label->height() + kLineGap;
    return label;
}

// A link that shows text and opens target; hidden when there is nothing to open.
QLabel* linkButton(const QString& name, const QString& text, const QString& target, int& y,
                   UserDialogs& dialogs, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(target.toHtmlEscaped(), text.toHtmlEscaped()));
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    const int height = label->fontMetrics().height() + 4;
    label->setGeometry(kMargin, y, parent->width() - 2 * kMargin, height);
    label->setVisible(!text.isEmpty());
    if (!text.isEmpty())
        y += height + 4;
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
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    // The width is fixed; the height follows what the build gives to show.
    resize(dluX(285), height());

    int y = kHeadingHeight + 12;
    boldText(QStringLiteral("productName"), kApplicationTitle, y, this);
    boldText(QStringLiteral("version"), kVersionText, y, this);
    boldText(QStringLiteral("licence"), links.licenceLine, y, this);
    boldText(QStringLiteral("ownershipNotice"), links.ownershipNotice, y, this);

    // The maker's links sit between two lines, when there are any.
    const bool anyLink = !(links.homePage.isEmpty() && links.webSite.isEmpty() && links.supportEmail.isEmpty()
                           && links.salesEmail.isEmpty());
    if (anyLink) {
        y += 4;
        linesAt_.push_back(y);
        y += 10;
    }
    homePage_ = linkButton(QStringLiteral("homePage"), links.homePage, links.homePage, y, dialogs_, this);
    company_ = linkButton(QStringLiteral("company"), links.webSite, links.webSite, y, dialogs_, this);
    support_ = linkButton(QStringLiteral("support"), links.supportEmail,
                          QStringLiteral("mailto:") + links.supportEmail, y, dialogs_, this);
    sales_ = linkButton(QStringLiteral("sales"), links.salesEmail, QStringLiteral("mailto:") + links.salesEmail, y,
                        dialogs_, this);

    y += 8;
    linesAt_.push_back(y);
    y += 12;
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    ok->setGeometry(width() - kMargin - kOkWidth, y, kOkWidth, kOkHeight);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    setFixedSize(width(), y + kOkHeight + 12);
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
    for (int y : linesAt_)
        painter.drawLine(0, y, width(), y);
}

} // namespace ui
