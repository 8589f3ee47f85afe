#include "ui/attachment_filter_group.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QIntValidator>
#include <QLineEdit>

#include "engine/filter_values.h"
#include "ui/dialog_units.h"

namespace ui {
namespace {

template <typename Control>
Control* placeIn(QWidget* parent, Control* control, const QString& name, int x, int y, int width, int height)
{
    control->setParent(parent);
    control->setObjectName(name);
    QRect area = dluRect(x, y, width, height);
    if (qobject_cast<QCheckBox*>(control)) area.setWidth(std::max(area.width(), control->sizeHint().width()));
    control->setGeometry(area);
    return control;
}

} // namespace

AttachmentFilterGroup::AttachmentFilterGroup(QWidget* page, int x, int y)
    : QGroupBox(QStringLiteral("Only Some Attachments"), page)
{
    setObjectName(QStringLiteral("attachmentFilterGroup"));
    setGeometry(dluRect(x, y, 333, 42));
    setCheckable(true);
    setChecked(false);

    // Positions inside the group, in dialog units.
    sizeBox_ = placeIn(this, new QCheckBox(QStringLiteral("At least")), QStringLiteral("filterSizeFlag"), 8, 12, 40, 10);
    size_ = placeIn(this, new QLineEdit, QStringLiteral("filterSize"), 52, 10, 40, 14);
    unit_ = placeIn(this, new QComboBox, QStringLiteral("filterSizeUnit"), 95, 10, 32, 14);
    unit_->addItems({QStringLiteral("KB"), QStringLiteral("MB")});
    size_->setValidator(new QIntValidator(1, 99999999, size_));
    dateBox_ = placeIn(this, new QCheckBox(QStringLiteral("From Items Older Than")), QStringLiteral("filterDateFlag"),
                       140, 12, 85, 10);
    date_ = placeIn(this, new QDateEdit, QStringLiteral("filterDate"), 230, 10, 70, 14);
    date_->setCalendarPopup(true);
    date_->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    date_->setDate(QDate::currentDate().addYears(-2));
    typesMode_ = placeIn(this, new QComboBox, QStringLiteral("filterTypesMode"), 8, 26, 84, 14);
    typesMode_->addItems({QStringLiteral("Only These Types"), QStringLiteral("All But These Types")});
    types_ = placeIn(this, new QLineEdit, QStringLiteral("filterTypes"), 95, 26, 205, 14);
    types_->setPlaceholderText(QStringLiteral("pdf, docx, zip"));

    connect(this, &QGroupBox::toggled, this, [this] {
        applyEnabling();
        emit changed();
    });
    connect(sizeBox_, &QCheckBox::toggled, this, [this] {
        applyEnabling();
        emit changed();
    });
    connect(dateBox_, &QCheckBox::toggled, this, [this] {
        applyEnabling();
        emit changed();
    });
    connect(size_, &QLineEdit::editingFinished, this, &AttachmentFilterGroup::changed);
    connect(unit_, &QComboBox::currentIndexChanged, this, &AttachmentFilterGroup::changed);
    connect(date_, &QDateEdit::dateChanged, this, &AttachmentFilterGroup::changed);
    connect(typesMode_, &QComboBox::currentIndexChanged, this, &AttachmentFilterGroup::changed);
    connect(types_, &QLineEdit::editingFinished, this, &AttachmentFilterGroup::changed);
    applyEnabling();
}

void AttachmentFilterGroup::applyEnabling()
{
    // A checkable group box enables its children itself; the fields of a
    // criterion follow its check box.
    size_->setEnabled(isChecked() && sizeBox_->isChecked());
    unit_->setEnabled(isChecked() && sizeBox_->isChecked());
    date_->setEnabled(isChecked() && dateBox_->isChecked());
}

std::optional<mailstore::AttachmentFilter> AttachmentFilterGroup::filter(QString& message) const
{
    mailstore::AttachmentFilter filter;
    if (!isChecked()) return filter;
    if (sizeBox_->isChecked()) {
        bool ok = false;
        const qulonglong amount = size_->text().toULongLong(&ok);
        if (!ok || amount == 0) {
            message = QStringLiteral("Please enter the smallest attachment size to treat, such as 500 KB or 2 MB.");
            return std::nullopt;
        }
        filter.minSize = amount * (unit_->currentIndex() == 0 ? 1024ULL : 1024ULL * 1024ULL);
    }
    if (dateBox_->isChecked()) {
        const QDate d = date_->date();
        filter.olderThan = engine::DayStart(d.year(), d.month(), d.day());
    }
    if (!types_->text().trimmed().isEmpty()) {
        auto list = engine::ParseTypeList(types_->text().toStdString());
        if (!list) {
            message = QStringLiteral("Please enter file types such as pdf, docx, zip.");
            return std::nullopt;
        }
        (typesMode_->currentIndex() == 0 ? filter.onlyTypes : filter.skipTypes) = *list;
    }
    if (!filter.active()) {
        message = QStringLiteral("Please choose which attachments to treat, or turn off \"Only Some Attachments\".");
        return std::nullopt;
    }
    return filter;
}

} // namespace ui
