#pragma once
// The About box: product name, version, licence and ownership lines and the
// maker's links, laid out to what the build gives it to show.
#include <vector>

#include <QDialog>

#include "ui/app_info.h"

class QLabel;

namespace ui {

class UserDialogs;

class CDlgAbout : public QDialog {
    Q_OBJECT
public:
    CDlgAbout(UserDialogs& dialogs, const AppLinks& links, QWidget* parent);

    QLabel* homePageLink() const { return homePage_; }
    QLabel* companyLink() const { return company_; }
    QLabel* supportLink() const { return support_; }
    QLabel* salesLink() const { return sales_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    UserDialogs& dialogs_;
    QLabel* homePage_;
    QLabel* company_;
    QLabel* support_;
    QLabel* sales_;
    std::vector<int> linesAt_;  // the separating lines, from the top
};

} // namespace ui
