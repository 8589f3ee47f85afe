#pragma once
// The "Only Some Attachments" group of the options page: off by default; when
// on, a run treats only the attachments that meet every criterion given (a
// smallest size, items older than a date, a line of file types to treat or to
// leave alone). The other attachments stay in the copy untouched.
#include <QGroupBox>
#include <optional>

#include "mailstore/attachment_filter.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;

namespace ui {

class AttachmentFilterGroup : public QGroupBox {
    Q_OBJECT
public:
    // x, y: top left corner in dialog units on the page.
    AttachmentFilterGroup(QWidget* page, int x, int y);

    // The filter as the fields stand; an empty filter when the group is off.
    // nullopt, with the message to show, when a field is not valid.
    std::optional<mailstore::AttachmentFilter> filter(QString& message) const;

    QCheckBox* sizeBox() const { return sizeBox_; }
    QLineEdit* sizeEdit() const { return size_; }
    QComboBox* sizeUnit() const { return unit_; }
    QCheckBox* dateBox() const { return dateBox_; }
    QDateEdit* dateEdit() const { return date_; }
    QComboBox* typesMode() const { return typesMode_; }
    QLineEdit* typesEdit() const { return types_; }

signals:
    // Any field changed (for the size estimate).
    void changed();

private:
    void applyEnabling();

    QCheckBox* sizeBox_;
    QLineEdit* size_;
    QComboBox* unit_;
    QCheckBox* dateBox_;
    QDateEdit* date_;
    QComboBox* typesMode_;
    QLineEdit* types_;
};

} // namespace ui
