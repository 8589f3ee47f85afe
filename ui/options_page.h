#pragma once
// Wizard page 1: what a run does with duplicates, Deleted Items and
// attachments, the archive password and the target folder.
#include <cstdint>
#include <functional>
#include <optional>

#include "engine/processing_options.h"
#include "ui/page_frame.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace ui {

class UserDialogs;
class AttachmentFilterGroup;
class SizeEstimate;
struct EstimateFigures;

class CDlgOptionsPage : public PageFrame {
    Q_OBJECT
public:
    CDlgOptionsPage(CJXMainSheet* wizard, UserDialogs& dialogs, QWidget* parent);

    // Checks the input and fills the options record; 1 keeps the page.
    int OnPageLeave() override;
    // Starts the size estimate for the listed sources.
    int OnPageActivate() override;

    // The record the last successful leave filled (all empty or 0 before it).
    const engine::ProcessingOptions& options() const { return options_; }
    void setTargetFolder(const QString& folder);
    // Where the page learns how much room the target folder has left; tests
    // put in their own figure.
    using FreeSpaceQuery = std::function<std::optional<uint64_t>(const QString& folder)>;
    void setFreeSpaceQuery(FreeSpaceQuery query) { freeSpace_ = std::move(query); }
    SizeEstimate* sizeEstimate() const { return estimate_; }

    QCheckBox* excludeDuplicatesBox() const { return excludeDuplicates_; }
    QCheckBox* excludeDeletedBox() const { return excludeDeleted_; }
    QCheckBox* excludeJunkBox() const { return excludeJunk_; }
    QLineEdit* excludeFoldersEdit() const { return excludeFolders_; }
    QRadioButton* removeModeButton() const { return removeMode_; }
    QRadioButton* backupOnlyButton() const { return backupOnly_; }
    QRadioButton* backupWithNoteButton() const { return backupWithNote_; }
    QRadioButton* archiveModeButton() const { return archiveMode_; }
    QCheckBox* archiveBackupBox() const { return archiveBackup_; }
    // Backups identical to one the run saved before become hard links to it.
    QCheckBox* linkIdenticalBox() const { return linkIdentical_; }
    QGroupBox* attachmentGroupBox() const { return attachmentGroup_; }
    QCheckBox* passwordFlagBox() const { return passwordFlagBox_; }
    QLineEdit* passwordEdit() const { return password_; }
    QCheckBox* showPasswordBox() const { return showPassword_; }
    QLineEdit* targetEdit() const { return target_; }
    QPushButton* browseButton() const { return browse_; }
    // Warns about a password that some unzip programs read differently.
    QLabel* passwordNotice() const { return passwordNotice_; }
    AttachmentFilterGroup* filterGroup() const { return filterGroup_; }
    QCheckBox* splitSizeBox() const { return splitSizeBox_; }
    QLineEdit* splitSizeEdit() const { return splitSize_; }
    QComboBox* splitSizeUnit() const { return splitUnit_; }
    QCheckBox* splitByYearBox() const { return splitByYear_; }
    QLabel* estimateLabel() const { return estimateLabel_; }

public slots:
    void OnRemoveMode();
    void OnArchiveMode();
    void OnPasswordFlag();
    void OnShowPassword();
    void OnBrowse();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The checks of a forward leave after the input's own: a target that
    // takes files and has room, and the password typed a second time.
    bool targetTakesTheRun(const QString& targetFolder);
    bool passwordTypedTwice(const QString& password);
    uint64_t bytesTheRunNeeds() const;
    void applyEnablingRules();
    // Remove mode always backs up; archive mode when asked to.
    bool runBacksUp() const;
    void updatePasswordNotice();
    // The size estimate: the options as the controls stand, asked for again
    // whenever one changes while the page is shown.
    void setUpSizeEstimate();
    engine::ProcessingOptions draftOptions() const;
    void refreshEstimate();
    // The estimate on the filter group's title line, as much of it as fits:
    // the figure and the unreadable sources named, else counted; the tooltip
    // names each with its reason.
    void showEstimate(const EstimateFigures& figures);
    void placeEstimateLabel();

    UserDialogs& dialogs_;
    engine::ProcessingOptions options_;
    // The folders the run leaves out, as the mail options say.
    void writeFolderExclusions(engine::ProcessingOptions& options) const;
    // The split of the new files below the filters: a part size and one
    // file per year. nullopt, with the message to show, when the size is
    // not valid.
    void setUpSplitRow();
    std::optional<mailstore::SplitRule> splitRule(QString& message) const;
    int attachmentMode_ = 0;  // 0 remove, 1 archive
    bool passwordFlag_ = false;
    bool passwordShown_ = false;
    // The password in the box has been typed a second time and matched.
    bool passwordConfirmed_ = false;
    FreeSpaceQuery freeSpace_;

    QGroupBox* mailGroup_;
    QCheckBox* excludeDuplicates_;
    QCheckBox* excludeDeleted_;
    QCheckBox* excludeJunk_;
    // Folders left out with everything below them, by shown path, separated by commas.
    QLineEdit* excludeFolders_;
    QGroupBox* attachmentGroup_;
    QRadioButton* removeMode_;
    QRadioButton* backupOnly_;
    QRadioButton* backupWithNote_;
    QRadioButton* archiveMode_;
    QCheckBox* archiveBackup_;
    QCheckBox* linkIdentical_;
    QCheckBox* passwordFlagBox_;
    QLineEdit* password_;
    QCheckBox* showPassword_;
    QGroupBox* targetGroup_;
    QLineEdit* target_;
    QPushButton* browse_;
    QLabel* passwordNotice_;
    AttachmentFilterGroup* filterGroup_;
    QCheckBox* splitSizeBox_;
    QLineEdit* splitSize_;
    QComboBox* splitUnit_;
    QCheckBox* splitByYear_;
    QLabel* estimateLabel_;
    SizeEstimate* estimate_;
};

} // namespace ui
