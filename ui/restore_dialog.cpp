#include "ui/restore_dialog.h"

#include <sys/stat.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "ui/page_frame.h"
#include "ui/dialog_units.h"
#include "ui/target_folder_check.h"
#include "ui/user_dialogs.h"

namespace ui {
namespace {

// The same file, whatever the name it is listed under.
bool sameFile(const QString& a, const QString& b)
{
    struct stat first{}, second{};
    if (::stat(QFile::encodeName(a).constData(), &first) != 0 || ::stat(QFile::encodeName(b).constData(), &second) != 0)
        return a == b;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::string fileSystemPath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

} // namespace

RestoreDialog::RestoreDialog(UserDialogs& dialogs, QWidget* parent) : QDialog(parent), dialogs_(dialogs)
{
    setObjectName(QStringLiteral("restoreDialog"));
    setWindowTitle(QStringLiteral("Restore Attachments"));
    setFixedSize(dluX(347), dluY(262));
    PageFrame::makeTitle(QStringLiteral("Restore Attachments"), this);

    place(new QGroupBox(QStringLiteral("Smaller PST Files"), this), QStringLiteral("filesGroup"), 7, 20, 333, 92);
    files_ = place(new QListWidget(this), QStringLiteral("smallerFiles"), 14, 33, 262, 72);
    files_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    add_ = place(new QPushButton(QStringLiteral("Add"), this), QStringLiteral("add"), 283, 33, 50, 14);
    remove_ = place(new QPushButton(QStringLiteral("Remove"), this), QStringLiteral("remove"), 283, 51, 50, 14);

    place(new QGroupBox(QStringLiteral("Target"), this), QStringLiteral("targetGroup"), 7, 117, 333, 32);
    target_ = place(new QLineEdit(this), QStringLiteral("targetFolder"), 14, 130, 262, 14);
    target_->setReadOnly(true);
    browseTarget_ = place(new QPushButton(QStringLiteral("Browse..."), this), QStringLiteral("browseTarget"), 283,
                          130, 50, 14);

    place(new QGroupBox(QStringLiteral("Backups"), this), QStringLiteral("backupsGroup"), 7, 154, 333, 46);
    backupsFlag_ = place(new QCheckBox(QStringLiteral("The backup folder was moved on its own"), this),
                         QStringLiteral("backupsMoved"), 14, 166, 200, 10);
    backups_ = place(new QLineEdit(this), QStringLiteral("backupsFolder"), 14, 180, 262, 14);
    backups_->setReadOnly(true);
    browseBackups_ = place(new QPushButton(QStringLiteral("Browse..."), this), QStringLiteral("browseBackups"), 283,
                           180, 50, 14);

    place(new QGroupBox(QStringLiteral("Archives"), this), QStringLiteral("archivesGroup"), 7, 205, 333, 32);
    passwordFlag_ = place(new QCheckBox(QStringLiteral("Archive Password"), this),
                          QStringLiteral("archivePasswordFlag"), 14, 219, 73, 10);
    password_ = place(new QLineEdit(this), QStringLiteral("archivePassword"), 92, 217, 110, 14);
    password_->setEchoMode(QLineEdit::Password);
    showPassword_ = place(new QCheckBox(QStringLiteral("Show Password"), this), QStringLiteral("showPassword"), 210,
                          219, 66, 10);

    restore_ = place(new QPushButton(QStringLiteral("&Restore"), this), QStringLiteral("restore"), 229, 243, 50, 14);
    cancel_ = place(new QPushButton(QStringLiteral("Cancel"), this), QStringLiteral("cancel"), 285, 243, 50, 14);
    restore_->setDefault(true);

    connect(add_, &QPushButton::clicked, this, [this] { addFiles(dialogs_.choosePstFiles(this)); });
    connect(remove_, &QPushButton::clicked, this, [this] {
        qDeleteAll(files_->selectedItems());
        applyEnablingRules();
    });
    connect(files_, &QListWidget::itemSelectionChanged, this, &RestoreDialog::applyEnablingRules);
    connect(browseTarget_, &QPushButton::clicked, this, [this] {
        const QString folder = dialogs_.chooseFolder(this, QStringLiteral("Select The Target Folder"), target_->text());
        if (!folder.isEmpty())
            setTargetFolder(folder);
    });
    connect(browseBackups_, &QPushButton::clicked, this, [this] {
        const QString folder = dialogs_.chooseFolder(this, QStringLiteral("Select The Backup Folder"), backups_->text());
        if (!folder.isEmpty())
            setBackupsFolder(folder);
    });
    connect(backupsFlag_, &QCheckBox::toggled, this, &RestoreDialog::applyEnablingRules);
    connect(passwordFlag_, &QCheckBox::toggled, this, &RestoreDialog::applyEnablingRules);
    connect(showPassword_, &QCheckBox::toggled, this, [this](bool shown) {
        password_->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    });
    connect(restore_, &QPushButton::clicked, this, &RestoreDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &RestoreDialog::reject);
    applyEnablingRules();
}

void RestoreDialog::applyEnablingRules()
{
    remove_->setEnabled(!files_->selectedItems().isEmpty());
    backups_->setEnabled(backupsFlag_->isChecked());
    browseBackups_->setEnabled(backupsFlag_->isChecked());
    password_->setEnabled(passwordFlag_->isChecked());
    showPassword_->setEnabled(passwordFlag_->isChecked());
}

void RestoreDialog::addFiles(const QStringList& paths)
{
    for (const QString& path : paths) {
        const QString absolute = QFileInfo(path).absoluteFilePath();
        bool listed = false;
        for (int row = 0; row < files_->count() && !listed; ++row)
            listed = sameFile(files_->item(row)->text(), absolute);
        if (!listed)
            files_->addItem(QDir::toNativeSeparators(absolute));
    }
    applyEnablingRules();
}

void RestoreDialog::setTargetFolder(const QString& folder)
{
    target_->setText(folder);
}

void RestoreDialog::setBackupsFolder(const QString& folder)
{
    backups_->setText(folder);
}

bool RestoreDialog::checkInput()
{
    if (files_->count() == 0) {
        dialogs_.inform(this, QStringLiteral("Please select at least one PST file"));
        return false;
    }
    const QString target = target_->text();
    if (target.isEmpty()) {
        dialogs_.inform(this, QStringLiteral("Please select a target folder."));
        return false;
    }
    if (backupsFlag_->isChecked()) {
        if (backups_->text().isEmpty()) {
            dialogs_.inform(this, QStringLiteral("Please select the backup folder."));
            return false;
        }
        // A moved backup tree is the tree of one smaller PST.
        if (files_->count() != 1) {
            dialogs_.inform(this, QStringLiteral("A moved backup folder belongs to one PST file. Please list only "
                                                 "that file, or restore the others without the backup folder."));
            return false;
        }
    }
    if (passwordFlag_->isChecked() && password_->text().isEmpty()) {
        dialogs_.inform(this, QStringLiteral("Please enter the password of the archives"));
        return false;
    }
    const QString problem = TargetWriteProblem(target);
    if (!problem.isEmpty()) {
        dialogs_.inform(this, QStringLiteral("The target folder \"%1\" cannot be written: %2. "
                                             "Please select another target folder.")
                                  .arg(target, problem));
        return false;
    }
    return true;
}

void RestoreDialog::accept()
{
    if (!checkInput())
        return;
    request_ = {};
    for (int row = 0; row < files_->count(); ++row)
        request_.files.push_back(fileSystemPath(files_->item(row)->text()));
    // The restore names its files in the folder as the system resolves it.
    const QString target = QFileInfo(target_->text()).canonicalFilePath();
    request_.options.targetFolder = fileSystemPath(target.isEmpty() ? target_->text() : target);
    if (backupsFlag_->isChecked())
        request_.options.backups = fileSystemPath(QFileInfo(backups_->text()).absoluteFilePath());
    if (passwordFlag_->isChecked())
        request_.options.archivePassword = password_->text().toStdString();
    QDialog::accept();
}

void RestoreDialog::paintEvent(QPaintEvent*)
{
    PageFrame::paintTitleBand(*this);
}

} // namespace ui
