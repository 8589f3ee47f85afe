#include "ui/source_page.h"

#include <QFile>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QPushButton>
#include <QResizeEvent>
#include <QShortcut>
#include <QTableWidget>

#include <optional>
#include <sys/stat.h>

#include "ui/app_info.h"
#include "ui/file_large.h"
#include "ui/plain_text.h"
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

// The file a path names: its device and inode, or nothing when it cannot be
// looked at. On Linux "A.pst" and "a.pst" are two files; one file reached by
// two paths (a link, "..") is one.
std::optional<std::pair<dev_t, ino_t>> fileIdentity(const QString& path)
{
    struct stat info{};
    if (::stat(QFile::encodeName(path.trimmed()).constData(), &info) != 0)
        return std::nullopt;
    return std::make_pair(info.st_dev, info.st_ino);
}

// The row that has the keyboard's focus gets a frame in the accent colour, so
// the keyboard's place in the list shows while the list has the focus.
class FocusRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem plain = option;
        plain.state &= ~QStyle::State_HasFocus;  // the style's own frame is one cell and faint
        QStyledItemDelegate::paint(painter, plain, index);
        const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
        if (!view || !view->hasFocus() || view->currentIndex().row() != index.row())
            return;
        painter->save();
        painter->setPen(QPen(AccentColour, kFocusRowPen));
        const QRect r = option.rect.adjusted(0, 1, 0, -1);
        painter->drawLine(r.topLeft(), r.topRight());
        painter->drawLine(r.bottomLeft(), r.bottomRight());
        if (index.column() == 0)
            painter->drawLine(r.topLeft() + QPoint(1, 0), r.bottomLeft() + QPoint(1, 0));
        if (index.column() == index.model()->columnCount() - 1)
            painter->drawLine(r.topRight(), r.bottomRight());
        painter->restore();
    }

    static constexpr int kFocusRowPen = 2;
};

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
    grid_->setItemDelegate(new FocusRowDelegate(grid_));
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
    // Tabbing into the list lands on a row, so the arrow keys and Delete have one.
    grid_->installEventFilter(this);

    connect(add_, &QPushButton::clicked, this, &CDlgSourcePage::OnAdd);
    connect(remove_, &QPushButton::clicked, this, &CDlgSourcePage::OnRemove);
    connect(removeAll_, &QPushButton::clicked, this, &CDlgSourcePage::OnRemoveAll);
    // Delete in the list removes the selected rows, as Remove does.
    auto* remove = new QShortcut(QKeySequence::Delete, grid_, nullptr, nullptr, Qt::WidgetShortcut);
    connect(remove, &QShortcut::activated, this, &CDlgSourcePage::OnRemove);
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
    const auto candidate = fileIdentity(path);
    for (int row = 0; row < grid_->rowCount(); ++row) {
        const QTableWidgetItem* cell = grid_->item(row, 0);
        const QString listed = cell ? cell->text() : QString();
        if (listed.trimmed() == path.trimmed())
            return true;
        if (candidate && fileIdentity(listed) == candidate)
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
    name->setToolTip(PlainToolTip(path));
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
    QList<int> selected;
    for (int row = 0; row < grid_->rowCount(); ++row) {
        if (grid_->selectionModel()->isRowSelected(row, QModelIndex()))
            selected << row;
    }
    if (selected.isEmpty()) {
        dialogs_.inform(this, kSelectOneText);
        return;
    }
    QString question;
    if (selected.size() == 1) {
        const QTableWidgetItem* cell = grid_->item(selected.first(), 0);
        const QString path = cell ? cell->text() : QString();
        if (path.isEmpty())
            return;
        question = QStringLiteral("Are you sure you want to remove \"<<>>\" PST file?");
        question.replace(QStringLiteral("<<>>"), path);
    } else {
        question = QStringLiteral("Are you sure you want to remove the <<>> selected PST files?");
        question.replace(QStringLiteral("<<>>"), QString::number(selected.size()));
    }
    if (!dialogs_.confirm(this, question))
        return;
    for (auto row = selected.crbegin(); row != selected.crend(); ++row)
        grid_->removeRow(*row);
    UpdateListButtons();
    // The keyboard stays in the list, on the row that took the first removed one's place.
    if (grid_->rowCount() > 0) {
        const int next = std::min(selected.first(), grid_->rowCount() - 1);
        grid_->setCurrentCell(next, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        grid_->setFocus(Qt::OtherFocusReason);
    } else {
        add_->setFocus(Qt::OtherFocusReason);
    }
}

void CDlgSourcePage::OnRemoveAll()
{
    if (grid_->rowCount() == 0)
        return;
    if (!dialogs_.confirm(this, QStringLiteral("Are you sure you want to remove all PST files?")))
        return;
    grid_->setRowCount(0);
    UpdateListButtons();
    // The focus was on a button that is now disabled: Add is what comes next.
    add_->setFocus(Qt::OtherFocusReason);
}

bool CDlgSourcePage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == grid_ && event->type() == QEvent::FocusIn && grid_->rowCount() > 0
        && !grid_->currentIndex().isValid())
        grid_->setCurrentCell(0, 0, QItemSelectionModel::NoUpdate);
    if (watched == grid_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        grid_->viewport()->update();
    return PageFrame::eventFilter(watched, event);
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
