#pragma once
// The About box: product name, version, ownership notice and the maker's links.
#include <QDialog>

#include "ui/app_info.h"

class QLabel;

namespace ui {

class UserDialogs;

class CDlgAbout : public QDialog {
    Q_OBJECT
public:
    CDlgAbout(UserDialogs& dialogs, const AppLinks& links, QWidget* parent);

    QLabel* companyLink() const { return company_; }
    QLabel* supportLink() const { return support_; }
    QLabel* salesLink() const { return sales_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    UserDialogs& dialogs_;
    QLabel* company_;
    QLabel* support_;
    QLabel* sales_;
};

} // namespace ui
