#pragma once
// Wizard page 0: the list of PST files a run will treat.
#include <QStringList>

#include "ui/page_frame.h"

class QPushButton;
class QTableWidget;

namespace ui {

class UserDialogs;

class CDlgSourcePage : public PageFrame {
    Q_OBJECT
public:
    CDlgSourcePage(CJXMainSheet* wizard, UserDialogs& dialogs, QWidget* parent);

    int OnPageLeave() override;  // refuses an empty list

    // The listed paths from the top row down, exactly as stored, empty ones left out.
    void CollectPstPaths(QStringList& list) const;
    bool IsPstListed(const QString& path) const;
    // Checks that the file can be read and appends it with its size.
    void AddPstFile(const QString& path);
    // Adds the files chosen in order, skipping those already listed.
    void addChosenFiles(const QStringList& paths);
    void UpdateListButtons();
    // Wide enough for any size text and the column's title.
    int sizeColumnWidth() const;

    QTableWidget* grid() const { return grid_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* removeButton() const { return remove_; }
    QPushButton* removeAllButton() const { return removeAll_; }

public slots:
    void OnAdd();
    void OnRemove();
    void OnRemoveAll();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sortByColumn(int column);

    UserDialogs& dialogs_;
    QPushButton* add_;
    QPushButton* remove_;
    QPushButton* removeAll_;
    QTableWidget* grid_;
    bool gridReady_ = false;
    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
};

} // namespace ui
