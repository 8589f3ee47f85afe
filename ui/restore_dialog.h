#pragma once
// "Restore Attachments…": the smaller PSTs a run made, the folder that
// receives their restored copies, a backup folder moved on its own, and the
// password of encrypted archives. Once accepted, its request is started on
// the status page, which shows it as it shows a run.
#include <string>
#include <vector>

#include <QDialog>

#include "engine/restore_run.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace ui {

class UserDialogs;

struct RestoreRequest {
    std::vector<std::string> files;  // the smaller PSTs, in the file system's encoding
    engine::RestoreOptions options;
};

class RestoreDialog : public QDialog {
    Q_OBJECT
public:
    RestoreDialog(UserDialogs& dialogs, QWidget* parent);

    // What the user asked for; complete once the dialog was accepted.
    const RestoreRequest& request() const { return request_; }

    // Lists the files not listed yet (the same file under another name counts as listed).
    void addFiles(const QStringList& paths);
    void setTargetFolder(const QString& folder);
    void setBackupsFolder(const QString& folder);

    QListWidget* fileList() const { return files_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* removeButton() const { return remove_; }
    QLineEdit* targetEdit() const { return target_; }
    QCheckBox* backupsFlagBox() const { return backupsFlag_; }
    QLineEdit* backupsEdit() const { return backups_; }
    QCheckBox* passwordFlagBox() const { return passwordFlag_; }
    QLineEdit* passwordEdit() const { return password_; }
    QCheckBox* showPasswordBox() const { return showPassword_; }
    QPushButton* restoreButton() const { return restore_; }

public slots:
    // Checks the input; the dialog closes only when the restore can start.
    void accept() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool checkInput();
    void applyEnablingRules();

    UserDialogs& dialogs_;
    RestoreRequest request_;
    QListWidget* files_;
    QPushButton* add_;
    QPushButton* remove_;
    QLineEdit* target_;
    QPushButton* browseTarget_;
    QCheckBox* backupsFlag_;
    QLineEdit* backups_;
    QPushButton* browseBackups_;
    QCheckBox* passwordFlag_;
    QLineEdit* password_;
    QCheckBox* showPassword_;
    QPushButton* restore_;
    QPushButton* cancel_;
};

} // namespace ui
