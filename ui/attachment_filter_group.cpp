#include "ui/attachment_filter_group.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLineEdit>

#include "engine/filter_values.h"
#include "ui/dialog_units.h"

namespace ui {

AttachmentFilterGroup::AttachmentFilterGroup(QWidget* page, int x, int y)
    : QGroupBox(QStringLiteral("Only Some Attachments"), page)
{
    setObjectName(QStringLiteral("attachmentFilterGroup"));
    setGeometry(dluRect(x, y, 333, 27));
    setCheckable(true);
    setChecked(false);

    // One row under the title (the page has room for no more below the
    // target group), laid out by width so each text keeps its room.
    sizeBox_ = new QCheckBox(QStringLiteral("At Least"));
    sizeBox_->setObjectName(QStringLiteral("filterSizeFlag"));
    size_ = new QLineEdit;
    size_->setObjectName(QStringLiteral("filterSize"));
    size_->setFixedWidth(dluX(28));
    size_->setValidator(new QIntValidator(1, 99999999, size_));
    unit_ = new QComboBox;
    unit_->setObjectName(QStringLiteral("filterSizeUnit"));
    unit_->addItems({QStringLiteral("KB"), QStringLiteral("MB")});
    dateBox_ = new QCheckBox(QStringLiteral("Older Than"));
    dateBox_->setObjectName(QStringLiteral("filterDateFlag"));
    date_ = new QDateEdit;
    date_->setObjectName(QStringLiteral("filterDate"));
    date_->setCalendarPopup(true);
    date_->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    date_->setDate(QDate::currentDate().addYears(-2));
    typesMode_ = new QComboBox;
    typesMode_->setObjectName(QStringLiteral("filterTypesMode"));
    typesMode_->addItems({QStringLiteral("Only"), QStringLiteral("Skip")});
    typesMode_->setToolTip(QStringLiteral("Treat only these file types, or all but these"));
    types_ = new QLineEdit;
    types_->setObjectName(QStringLiteral("filterTypes"));
    types_->setPlaceholderText(QStringLiteral("pdf, docx, zip"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(dluX(6), 0, dluX(6), 0);
    row->setSpacing(dluX(2));
    row->addWidget(sizeBox_);
    row->addWidget(size_);
    row->addWidget(unit_);
    row->addSpacing(dluX(3));
    row->addWidget(dateBox_);
    row->addWidget(date_);
    row->addSpacing(dluX(3));
    row->addWidget(typesMode_);
    row->addWidget(types_, 1);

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
