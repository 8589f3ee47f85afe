#include "ui/source_page.h"

#include <QHeaderView>
#include <QPushButton>
#include <QResizeEvent>
#include <QTableWidget>

#include "ui/file_large.h"
#include "ui/pst_size_text.h"
#include "ui/user_dialogs.h"

namespace ui {
namespace {

const QString kSelectOneText = QStringLiteral("Please select at least one PST file");
// The widest size text below 1 TiB, and room for the cell's margins and the sort arrow.
const QString kWidestSizeText = QStringLiteral("1023.9 MiB");
constexpr int kSizeColumnPadding = 24;

// Sorts the size column by the number of bytes, not by its text.
class SizeItem : public QTableWidgetItem {
public:
    SizeItem(int64_t size) : QTableWidgetItem(FormatPstSize(size))
    {
        setData(Qt::UserRole, static_cast<qlonglong>(size));
        setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    bool operator<(const QTableWidgetItem& other) const override
    {
        return data(Qt::UserRole).toLongLong() < other.data(Qt::UserRole).toLongLong();
    }
};

QString normalisedPath(const QString& path)
{
    return path.trimmed().toLower();
}

QPushButton* makeButton(const QString& text, const QString& name, const QRect& place, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setGeometry(place);
    return button;
}

} // namespace

CDlgSourcePage::CDlgSourcePage(CJXMainSheet* wizard, UserDialogs& dialogs, QWidget* parent)
    : PageFrame(wizard, QStringLiteral("Multiple PST Files Selection"), parent),
      dialogs_(dialogs),
      add_(makeButton(QStringLiteral("Add"), QStringLiteral("add"), QRect(10, 38, 90, 26), this)),
      remove_(makeButton(QStringLiteral("Remove"), QStringLiteral("remove"), QRect(108, 38, 90, 26), this)),
      removeAll_(makeButton(QStringLiteral("Remove All"), QStringLiteral("removeAll"),
                            QRect(206, 38, 90, 26), this)),
      grid_(new QTableWidget(0, 2, this))
{
    grid_->setObjectName(QStringLiteral("pstGrid"));
    grid_->setHorizontalHeaderLabels({QStringLiteral("PST Name"), QStringLiteral("PST File Size")});
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setDragDropMode(QAbstractItemView::NoDragDrop);
    grid_->setAcceptDrops(false);
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid_->setWordWrap(false);
    // Long paths give way in the middle so the file name stays in view.
    grid_->setTextElideMode(Qt::ElideMiddle);
    // Tab moves on to the next control; the arrow keys move between rows.
    grid_->setTabKeyNavigation(false);
    grid_->verticalHeader()->setVisible(false);
    grid_->verticalHeader()->setDefaultSectionSize(20);
    QHeaderView* header = grid_->horizontalHeader();
    header->setSectionsMovable(true);
    header->setSectionsClickable(true);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    connect(header, &QHeaderView::sectionClicked, this, &CDlgSourcePage::sortByColumn);

    connect(add_, &QPushButton::clicked, this, &CDlgSourcePage::OnAdd);
    connect(remove_, &QPushButton::clicked, this, &CDlgSourcePage::OnRemove);
    connect(removeAll_, &QPushButton::clicked, this, &CDlgSourcePage::OnRemoveAll);
    UpdateListButtons();
}

int CDlgSourcePage::sizeColumnWidth() const
{
    const QFontMetrics cells(grid_->font());
    const QFontMetrics titles(grid_->horizontalHeader()->font());
    return std::max(cells.horizontalAdvance(kWidestSizeText),
                    titles.horizontalAdvance(grid_->horizontalHeaderItem(1)->text()))
           + kSizeColumnPadding;
}

void CDlgSourcePage::resizeEvent(QResizeEvent* event)
{
    PageFrame::resizeEvent(event);
    const QSize size = event->size();
    if (!gridReady_) {
        // The size column fits every size text; the path column takes the rest.
        grid_->setColumnWidth(1, sizeColumnWidth());
        gridReady_ = true;
    }
    const QRect add = add_->geometry();
    const int addBottom = add.y() + add.height();
    grid_->setGeometry(add.x(), addBottom + 20, size.width() - 2 * add.x(),
                       size.height() - addBottom - 40);
}

int CDlgSourcePage::OnPageLeave()
{
    if (!wizard())
        return 1;
    if (grid_->rowCount() > 0)
        return 0;
    dialogs_.inform(this, kSelectOneText);
    return 1;
}

void CDlgSourcePage::CollectPstPaths(QStringList& list) const
{
    list.clear();
    for (int row = 0; row < grid_->rowCount(); ++row) {
        const QTableWidgetItem* cell = grid_->item(row, 0);
        const QString path = cell ? cell->text() : QString();
        if (!path.isEmpty())
            list.append(path);
    }
}

bool CDlgSourcePage::IsPstListed(const QString& path) const
{
    const QString candidate = normalisedPath(path);
    for (int row = 0; row < grid_->rowCount(); ++row) {
        const QTableWidgetItem* cell = grid_->item(row, 0);
        if (normalisedPath(cell ? cell->text() : QString()) == candidate)
            return true;
    }
    return false;
}

void CDlgSourcePage::AddPstFile(const QString& path)
{
    CFileLarge file;
    if (!file.OpenForRead(path)) {
        dialogs_.inform(this, file.ErrorText());
        return;
    }
    const int64_t size = file.QuerySize();
    file.Close();

    const int row = grid_->rowCount();
    grid_->insertRow(row);
    auto* name = new QTableWidgetItem(path);
    name->setToolTip(path);
    grid_->setItem(row, 0, name);
    grid_->setItem(row, 1, new SizeItem(size));
    UpdateListButtons();
}

void CDlgSourcePage::addChosenFiles(const QStringList& paths)
{
    for (const QString& path : paths) {
        if (!path.isEmpty() && !IsPstListed(path))
            AddPstFile(path);
    }
}

void CDlgSourcePage::OnAdd()
{
    addChosenFiles(dialogs_.choosePstFiles(this));
}

void CDlgSourcePage::OnRemove()
{
    int selected = -1;
    for (int row = 0; row < grid_->rowCount(); ++row) {
        if (grid_->selectionModel()->isRowSelected(row, QModelIndex()))
            selected = row;
    }
    if (selected < 0) {
        dialogs_.inform(this, kSelectOneText);
        return;
    }
    const QTableWidgetItem* cell = grid_->item(selected, 0);
    const QString path = cell ? cell->text() : QString();
    if (path.isEmpty())
        return;
    QString question = QStringLiteral("Are you sure you want to remove \"<<>>\" PST file?");
    question.replace(QStringLiteral("<<>>"), path);
    if (!dialogs_.confirm(this, question))
        return;
    grid_->removeRow(selected);
    UpdateListButtons();
}

void CDlgSourcePage::OnRemoveAll()
{
    if (grid_->rowCount() == 0)
        return;
    if (!dialogs_.confirm(this, QStringLiteral("Are you sure you want to remove all PST files?")))
        return;
    grid_->setRowCount(0);
    UpdateListButtons();
}

void CDlgSourcePage::UpdateListButtons()
{
    const bool hasRows = grid_->rowCount() > 0;
    remove_->setEnabled(hasRows);
    removeAll_->setEnabled(hasRows);
}

void CDlgSourcePage::sortByColumn(int column)
{
    sortOrder_ = (column == sortColumn_ && sortOrder_ == Qt::AscendingOrder) ? Qt::DescendingOrder
                                                                             : Qt::AscendingOrder;
    sortColumn_ = column;
    grid_->sortItems(column, sortOrder_);
    grid_->horizontalHeader()->setSortIndicatorShown(true);
    grid_->horizontalHeader()->setSortIndicator(column, sortOrder_);
}

} // namespace ui
