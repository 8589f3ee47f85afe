/*
 * Collects what a run leaves out, what becomes of the attachments and where the new files go.
 * OnPageLeave checks the entries in turn and fills options_ only after the last check has passed.
 * attachmentMode_ and passwordFlag_ hold the main choices, and applyEnablingRules switches the
 * dependent controls from them. Alongside, a changed option makes refreshEstimate send the sources
 * and draftOptions to a SizeEstimate. Its answer appears through showEstimate and later serves
 * bytesTheRunNeeds for the check against the free space.
 */
#include "ui/options_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QIntValidator>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QStyle>

#include "attachments/archive_password_rules.h"
#include "engine/filter_values.h"
#include "ui/attachment_filter_group.h"
#include "ui/dialog_units.h"
#include "ui/main_sheet.h"
#include "ui/plain_text.h"
#include "ui/pst_size_text.h"
#include "ui/size_estimate.h"
#include "ui/source_page.h"
#include "ui/target_folder_check.h"
#include "ui/user_dialogs.h"

namespace ui {
namespace {

// Stands on the page from the moment a figure is out of date until showEstimate replaces it.
const QString kEstimatingText = QStringLiteral("Estimating the new size...");

} // namespace

CDlgOptionsPage::CDlgOptionsPage(CJXMainSheet* wizard, UserDialogs& dialogs, QWidget* parent)
    : PageFrame(wizard, QStringLiteral("Pellicor Operations"), parent), dialogs_(dialogs)
{
    // The group boxes are made before the controls because both are children of the page: a
    // sibling made later is stacked above an earlier one, so the controls lie on top of the boxes.
    mailGroup_ = place(new QGroupBox(QStringLiteral("Mail Options"), this), QStringLiteral("mailGroup"),
                       7, 20, 333, 45);
    attachmentGroup_ = place(new QGroupBox(QStringLiteral("Attachment Options"), this),
                             QStringLiteral("attachmentGroup"), 7, 70, 333, 113);
    targetGroup_ = place(new QGroupBox(QStringLiteral("Target"), this), QStringLiteral("targetGroup"),
                         7, 189, 333, 45);

    // Controls join the focus chain in the order they are made, so this box is the first that the
    // wizard's giveKeyboardTo comes to on this page.
    excludeDuplicates_ = place(new QCheckBox(QStringLiteral("Exclude Duplicate Items"), this),
                               QStringLiteral("excludeDuplicates"), 30, 33, 92, 10);
    excludeDeleted_ = place(new QCheckBox(QStringLiteral("Exclude Deleted Items"), this),
                            QStringLiteral("excludeDeletedItems"), 30, 48, 87, 10);
    excludeJunk_ = place(new QCheckBox(QStringLiteral("Exclude Junk E-mail"), this), QStringLiteral("excludeJunk"),
                         136, 48, 80, 10);
    place(new QLabel(QStringLiteral("Leave out folders:"), this), QStringLiteral("excludeFoldersLabel"), 136, 33, 72, 10);
    excludeFolders_ = place(new QLineEdit(this), QStringLiteral("excludeFolders"), 208, 31, 126, 13);
    excludeFolders_->setToolTip(QStringLiteral("Folder paths as the log shows them, separated by commas, for "
                                               "example Inbox\\Newsletters. Each is left out with everything "
                                               "below it."));

    removeMode_ = place(new QRadioButton(QStringLiteral("Remove All Attachment"), this),
                        QStringLiteral("removeMode"), 30, 84, 91, 10);
    backupOnly_ = place(new QRadioButton(QStringLiteral("Backup Attachment in Target Folder"), this),
                        QStringLiteral("backupOnly"), 58, 96, 131, 10);
    backupWithNote_ = place(new QRadioButton(QStringLiteral("Backup and Leave a Text Attachment"), this),
                            QStringLiteral("backupWithNote"), 58, 112, 136, 10);
    place(new QLabel(QStringLiteral(" (Text attachment have information about backup attachment location)"), this),
          QStringLiteral("noteHint"), 69, 123, 228, 8);
    archiveMode_ = place(new QRadioButton(QStringLiteral("Replace Attachment by Archive attachment"), this),
                         QStringLiteral("archiveMode"), 30, 137, 155, 10);
    archiveBackup_ = place(new QCheckBox(QStringLiteral("Backup Attachment in Target Folder"), this),
                           QStringLiteral("archiveBackup"), 58, 151, 131, 10);
    // Top right of the group: it applies to the backups of either mode.
    linkIdentical_ = place(new QCheckBox(QStringLiteral("Store Identical Backups Once"), this),
                           QStringLiteral("linkIdentical"), 200, 84, 120, 10);
    linkIdentical_->setToolTip(QStringLiteral("A backup with the same content as one this run has already saved "
                                              "is made a hard link to it instead of a second copy. Where the "
                                              "target cannot hold hard links, copies are made."));
    passwordFlagBox_ = place(new QCheckBox(QStringLiteral("Archive Password"), this),
                             QStringLiteral("archivePasswordFlag"), 58, 165, 73, 10);
    password_ = place(new QLineEdit(this), QStringLiteral("archivePassword"), 136, 165, 78, 14);
    showPassword_ = place(new QCheckBox(QStringLiteral("Show Password"), this),
                          QStringLiteral("showPassword"), 221, 165, 66, 10);

    target_ = place(new QLineEdit(this), QStringLiteral("targetFolder"), 30, 201, 232, 14);
    browse_ = place(new QPushButton(QStringLiteral("Browse..."), this), QStringLiteral("browse"),
                    270, 201, 50, 14);
    passwordNotice_ = place(new QLabel(this), QStringLiteral("passwordNotice"), 7, 237, 333, 18);
    passwordNotice_->setWordWrap(true);
    passwordNotice_->setTextFormat(Qt::PlainText);
    passwordNotice_->setStyleSheet(QStringLiteral("color: rgb(159, 0, 0);"));
    passwordNotice_->hide();

    // The two radio groups are independent: mode, and what remove mode does.
    auto* modeGroup = new QButtonGroup(this);
    // Without these groups the four radio buttons, all children of one page, would exclude each
    // other, and choosing a kind of backup would uncheck the mode.
    modeGroup->addButton(removeMode_);
    modeGroup->addButton(archiveMode_);
    auto* backupGroup = new QButtonGroup(this);
    backupGroup->addButton(backupOnly_);
    backupGroup->addButton(backupWithNote_);

    password_->setEchoMode(QLineEdit::Password);
    target_->setReadOnly(true);
    // Checked before any handler is connected, so none runs. applyEnablingRules reads
    // attachmentMode_ and not the buttons, so the field's start value has to agree with them.
    backupOnly_->setChecked(true);
    removeMode_->setChecked(true);
    applyEnablingRules();

    connect(removeMode_, &QRadioButton::clicked, this, &CDlgOptionsPage::OnRemoveMode);
    connect(archiveMode_, &QRadioButton::clicked, this, &CDlgOptionsPage::OnArchiveMode);
    connect(passwordFlagBox_, &QCheckBox::clicked, this, &CDlgOptionsPage::OnPasswordFlag);
    connect(showPassword_, &QCheckBox::clicked, this, &CDlgOptionsPage::OnShowPassword);
    connect(browse_, &QPushButton::clicked, this, &CDlgOptionsPage::OnBrowse);
    // In archive mode this box decides whether there are backups at all, and with that whether
    // linkIdentical_ can be used.
    connect(archiveBackup_, &QCheckBox::toggled, this, &CDlgOptionsPage::applyEnablingRules);
    setUpSizeEstimate();
    connect(password_, &QLineEdit::textChanged, this, &CDlgOptionsPage::updatePasswordNotice);
    // A confirmation holds for one text only: after any edit passwordTypedTwice asks again.
    connect(password_, &QLineEdit::textChanged, this, [this] { passwordConfirmed_ = false; });
    // Held as a replaceable function; targetTakesTheRun also copes with an empty one.
    freeSpace_ = TargetFreeBytes;
}

// This warning only informs and does not hold the user on the page; refusing a password is left to
// the check in OnPageLeave.
void CDlgOptionsPage::updatePasswordNotice()
{
    const std::string warning = attachments::ArchivePasswordWarning(password_->text().toStdString());
    passwordNotice_->setText(QString::fromStdString(warning));
    passwordNotice_->setVisible(!warning.empty());
}

// Only switches controls on and off and leaves their checks and text alone, so the choices of one
// mode are still there when the user comes back to it. The password fields need both archive mode
// and the password flag.
void CDlgOptionsPage::applyEnablingRules()
{
    const bool archive = attachmentMode_ == 1;
    backupOnly_->setEnabled(!archive);
    backupWithNote_->setEnabled(!archive);
    archiveBackup_->setEnabled(archive);
    passwordFlagBox_->setEnabled(archive);
    password_->setEnabled(archive && passwordFlag_);
    showPassword_->setEnabled(archive && passwordFlag_);
    linkIdentical_->setEnabled(runBacksUp());
}

// Remove mode backs up with either of its two choices, so mode 0 gives true whatever
// archiveBackup_ says; archive mode backs up only with that box checked.
bool CDlgOptionsPage::runBacksUp() const
{
    return attachmentMode_ == 0 || archiveBackup_->isChecked();
}

// Connected to clicked, which setChecked does not emit: code that checks the radio button itself
// must also set attachmentMode_.
void CDlgOptionsPage::OnRemoveMode()
{
    attachmentMode_ = 0;
    applyEnablingRules();
}

void CDlgOptionsPage::OnArchiveMode()
{
    attachmentMode_ = 1;
    applyEnablingRules();
}

// The field leads and the box is set from it; setChecked emits no clicked, so this does not call
// itself. The box is enabled only in archive mode, which is why the mode is not tested here.
void CDlgOptionsPage::OnPasswordFlag()
{
    passwordFlag_ = !passwordFlag_;
    passwordFlagBox_->setChecked(passwordFlag_);
    password_->setEnabled(passwordFlag_);
    showPassword_->setEnabled(passwordFlag_);
}

void CDlgOptionsPage::OnShowPassword()
{
    passwordShown_ = !passwordShown_;
    password_->setEchoMode(passwordShown_ ? QLineEdit::Normal : QLineEdit::Password);
    showPassword_->setChecked(passwordShown_);
    password_->update();
}

void CDlgOptionsPage::OnBrowse()
{
    // The chooser starts in the folder chosen before, when it is still there.
    const QString current = target_->text();
    const QString folder = dialogs_.chooseFolder(this, QStringLiteral("Select The Target Folder"),
                                                 QFileInfo(current).isDir() ? current : QString());
    // An empty answer leaves the folder chosen before in place.
    if (!folder.isEmpty())
        setTargetFolder(folder);
}

void CDlgOptionsPage::setTargetFolder(const QString& folder)
{
    target_->setText(folder);
}

// The fields are checked first, then the target folder, and the password is asked for again last,
// so nobody retypes it for a run that is then refused. Each refusal returns 1 before options_ is
// touched, so the values of the last accepted pass stay whole.
int CDlgOptionsPage::OnPageLeave()
{
    if (!wizard())
        return 1;
    const QString targetFolder = target_->text();
    const QString password = password_->text();
    const bool archive = attachmentMode_ == 1;
    if (targetFolder.isEmpty()) {
        dialogs_.inform(this, QStringLiteral("Please select a target folder."));
        return 1;
    }
    if (archive && passwordFlag_ && password.isEmpty()) {
        dialogs_.inform(this, QStringLiteral("Please enter the password to protect the archive file"));
        return 1;
    }
    if (archive && passwordFlag_) {
        // Refused rather than silently cut or changed by the archives' byte rule.
        const std::string problem = attachments::ArchivePasswordProblem(password.toStdString());
        if (!problem.empty()) {
            dialogs_.inform(this, QString::fromStdString(problem));
            return 1;
        }
    }
    QString filterMessage;
    const auto filter = filterGroup_->filter(filterMessage);
    if (!filter) {
        dialogs_.inform(this, filterMessage);
        return 1;
    }
    const auto split = splitRule(filterMessage);
    if (!split) {
        dialogs_.inform(this, filterMessage);
        return 1;
    }
    // This check and the next one speak to the user themselves, so no message is added here.
    if (!targetTakesTheRun(targetFolder))
        return 1;
    if (archive && passwordFlag_ && !passwordTypedTwice(password))
        return 1;
    // Nothing below can refuse any more, so options_ is written in one go.
    options_.attachmentFilter = *filter;
    options_.split = *split;
    // A password still in the field after a change to remove mode, or with its box off, is not
    // passed on.
    options_.archivePassword = (archive && passwordFlag_) ? password.toStdString() : std::string();
    // encodeName gives the path in the form the file system calls expect, while the password above
    // is taken as UTF-8.
    options_.targetFolder = QFile::encodeName(targetFolder).toStdString();
    options_.excludeDuplicates = excludeDuplicates_->isChecked() ? 1 : 0;
    options_.excludeDeletedItems = excludeDeleted_->isChecked() ? 1 : 0;
    writeFolderExclusions(options_);
    options_.replaceByArchive = archive ? 1 : 0;
    // linkIdentical_ keeps its check while disabled, so the check counts only when the run makes
    // backups.
    options_.linkIdentical = (runBacksUp() && linkIdentical_->isChecked()) ? 1 : 0;
    if (archive) {
        options_.backupAttachments = archiveBackup_->isChecked() ? 1 : 0;
        // leaveTextNote is left as it was: archive mode does not read it.
    } else {
        options_.backupAttachments = 1;
        options_.leaveTextNote = backupWithNote_->isChecked() ? 1 : 0;
    }
    return 0;
}

// Shared by OnPageLeave and draftOptions, so that the run and the estimate leave out the same
// folders.
void CDlgOptionsPage::writeFolderExclusions(engine::ProcessingOptions& options) const
{
    options.excludeJunk = excludeJunk_->isChecked() ? 1 : 0;
    options.excludeFolders = mailstore::SplitFolderList(excludeFolders_->text().toStdString());
}

bool CDlgOptionsPage::targetTakesTheRun(const QString& targetFolder)
{
    const QString problem = TargetWriteProblem(targetFolder);
    if (!problem.isEmpty()) {
        dialogs_.inform(this, QStringLiteral("The target folder \"%1\" cannot be written: %2. "
                                             "Please select another target folder.")
                                  .arg(targetFolder, problem));
        return false;
    }
    // Free space that cannot be found out counts as unlimited: UINT64_MAX passes the test below,
    // and the run is not held up.
    const uint64_t free = freeSpace_ ? freeSpace_(targetFolder).value_or(UINT64_MAX) : UINT64_MAX;
    const uint64_t needed = bytesTheRunNeeds();
    if (needed <= free)
        return true;
    // Too little space leads to a question and not a refusal, because the need is only an
    // estimate. A need of 5 GB with 3 GB free asks; with exactly 5 GB free it does not.
    return dialogs_.confirm(this, QStringLiteral("The run needs about %1 in the target folder \"%2\", which has "
                                                 "only %3 free. Start it anyway?")
                                      .arg(SizeText(needed), targetFolder, SizeText(free)));
}

uint64_t CDlgOptionsPage::bytesTheRunNeeds() const
{
    // The estimate for the options as they stand, or, while it is still being
    // worked out, the sources' own size: a run writes about that at most.
    if (!estimate_->pending() && estimate_->figures().sourcesRead > 0)
        return estimate_->figures().estimatedBytes + estimate_->figures().backupBytes;
    // Stays 0 without a source page, and the space test then passes.
    uint64_t total = 0;
    QStringList sources;
    if (wizard() && wizard()->sourcePage())
        wizard()->sourcePage()->CollectPstPaths(sources);
    // A file that does not exist has size 0. The max keeps a negative size from becoming a huge
    // unsigned number. Sources of 3 GB and 2 GB give 5 GB.
    for (const QString& source : sources)
        total += static_cast<uint64_t>(std::max<qint64>(QFileInfo(source).size(), 0));
    return total;
}

bool CDlgOptionsPage::passwordTypedTwice(const QString& password)
{
    // A password seen in clear, or matched before, is known to be what was meant.
    if (passwordShown_ || passwordConfirmed_)
        return true;
    const std::optional<QString> again =
        dialogs_.askPassword(this, QStringLiteral("Please enter the archive password again:"));
    // No value means the question was cancelled: the user goes back to the page without a further
    // message.
    if (!again)
        return false;
    if (*again != password) {
        dialogs_.inform(this, QStringLiteral("The two passwords typed differ. Please enter the password to protect "
                                             "the archive file again."));
        password_->setFocus(Qt::OtherFocusReason);
        password_->selectAll();
        return false;
    }
    // Remembered, so that leaving the page again with the same password does not repeat the
    // question.
    passwordConfirmed_ = true;
    return true;
}

void CDlgOptionsPage::resizeEvent(QResizeEvent* event)
{
    PageFrame::resizeEvent(event);
    // Each group box keeps its left edge, top and height and gets a right
    // margin equal to its left one.
    for (QGroupBox* group : {mailGroup_, attachmentGroup_, targetGroup_, static_cast<QGroupBox*>(filterGroup_)}) {
        // With a left edge of 10 and a page 550 wide, the box becomes 530 wide and leaves 10 on
        // either side.
        const QRect area = group->geometry();
        group->setGeometry(area.x(), area.y(), event->size().width() - 2 * area.x(), area.height());
    }
    // Comes after the loop, because the label's place is worked out from the new geometry of
    // filterGroup_.
    placeEstimateLabel();
}

void CDlgOptionsPage::setUpSplitRow()
{
    // In the target group, under the folder, as the filters' row is laid
    // out: a criterion's check box with its fields.
    splitSizeBox_ = place(new QCheckBox(QStringLiteral("Split New Files At"), this), QStringLiteral("splitSizeFlag"),
                          30, 219, 74, 10);
    splitSizeBox_->setToolTip(QStringLiteral("Each new PST file ends before it would pass this size and goes on in "
                                             "the next part: box.pst, box (2).pst, ... An item is never split."));
    splitSize_ = place(new QLineEdit(this), QStringLiteral("splitSize"), 107, 218, 28, 12);
    // A validator still lets an empty field or a 0 stand as unfinished input, so splitRule checks
    // the amount itself.
    splitSize_->setValidator(new QIntValidator(1, 99999999, splitSize_));
    splitUnit_ = place(new QComboBox(this), QStringLiteral("splitSizeUnit"), 138, 218, 30, 12);
    // splitRule tells the units apart by index, 0 for MB and otherwise GB, so the order of these
    // entries matters.
    splitUnit_->addItems({QStringLiteral("MB"), QStringLiteral("GB")});
    splitUnit_->setCurrentIndex(1);
    splitByYear_ = place(new QCheckBox(QStringLiteral("One File Per Year"), this), QStringLiteral("splitByYear"), 180,
                         219, 80, 10);
    splitByYear_->setToolTip(QStringLiteral("One new PST file per year of the items' dates (box 2019.pst, ...); "
                                            "items without a date go to box (no date).pst."));
    auto enable = [this] {
        splitSize_->setEnabled(splitSizeBox_->isChecked());
        splitUnit_->setEnabled(splitSizeBox_->isChecked());
    };
    connect(splitSizeBox_, &QCheckBox::toggled, this, enable);
    // Called once by hand, since no toggled signal comes for the state the box starts in.
    enable();
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{splitSizeBox_, splitByYear_})
        connect(button, &QAbstractButton::toggled, this, &CDlgOptionsPage::refreshEstimate);
    // Waits for the end of the edit, so the 2 of a half-typed 20 does not start an estimate.
    connect(splitSize_, &QLineEdit::editingFinished, this, &CDlgOptionsPage::refreshEstimate);
    connect(splitUnit_, &QComboBox::currentIndexChanged, this, &CDlgOptionsPage::refreshEstimate);
}

// No value means a wrong entry, with the reason in message. Having no size limit is not an error
// and gives a rule with the year choice alone.
std::optional<mailstore::SplitRule> CDlgOptionsPage::splitRule(QString& message) const
{
    mailstore::SplitRule rule;
    rule.byYear = splitByYear_->isChecked();
    // With the box off the amount is not read, so a leftover or empty number cannot stop the user.
    if (!splitSizeBox_->isChecked()) return rule;
    bool ok = false;
    const qulonglong amount = splitSize_->text().toULongLong(&ok);
    if (!ok || amount == 0) {
        message = QStringLiteral("Please enter the largest size of a new PST file, such as 20 GB or 200 MB.");
        return std::nullopt;
    }
    // 200 MB gives 200 * 2^20 = 209715200 bytes, 20 GB gives 20 * 2^30 = 21474836480. Even the
    // validator's top amount in GB, about 1.07 * 10^17 bytes, fits in 64 bits.
    rule.maxPartBytes = amount * (splitUnit_->currentIndex() == 0 ? 1ULL << 20 : 1ULL << 30);
    // A size that can be read may still be one the engine does not accept; its reason goes into
    // the message.
    const std::string problem = engine::PartSizeProblem(rule.maxPartBytes);
    if (!problem.empty()) {
        message = QStringLiteral("The new files cannot be split at %1: %2.")
                      .arg(SizeText(rule.maxPartBytes), QString::fromStdString(problem));
        return std::nullopt;
    }
    return rule;
}

void CDlgOptionsPage::setUpSizeEstimate()
{
    // The filter group comes first: placeEstimateLabel measures its title, and the label has to be
    // raised above it.
    filterGroup_ = new AttachmentFilterGroup(this, 7, 237);
    setUpSplitRow();
    // On the group's title line, right-aligned; a child of the page, so it
    // stays readable while the group is off.
    estimateLabel_ = place(new QLabel(this), QStringLiteral("sizeEstimate"), 150, 237, 185, 10);
    estimateLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    estimateLabel_->setTextFormat(Qt::PlainText);
    estimateLabel_->raise();
    placeEstimateLabel();
    estimate_ = new SizeEstimate(this);
    connect(estimate_, &SizeEstimate::estimated, this, &CDlgOptionsPage::showEstimate);
    // Choosing another radio button emits toggled for the one left and the one taken, so
    // refreshEstimate runs twice for it. linkIdentical_ is neither here nor in draftOptions, so
    // the estimate does not follow it.
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
             excludeDuplicates_, excludeDeleted_, excludeJunk_, removeMode_, archiveMode_, backupOnly_, backupWithNote_,
             archiveBackup_})
        connect(button, &QAbstractButton::toggled, this, &CDlgOptionsPage::refreshEstimate);
    connect(filterGroup_, &AttachmentFilterGroup::changed, this, &CDlgOptionsPage::refreshEstimate);
    connect(excludeFolders_, &QLineEdit::editingFinished, this, &CDlgOptionsPage::refreshEstimate);
}

void CDlgOptionsPage::placeEstimateLabel()
{
    // From the end of the group's title (its check box and text) to the
    // page's right margin.
    const QRect group = filterGroup_->geometry();
    const int titleEnd = group.x() + style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, filterGroup_)
                         + filterGroup_->fontMetrics().horizontalAdvance(filterGroup_->title()) + dluX(6);
    const QRect area = estimateLabel_->geometry();
    // With a group at x 12, a title ending at 138 and a page 550 wide, the label gets 550 - 12 -
    // 138 = 400 pixels. On a page too narrow for the title the max gives 0 instead of a negative
    // width.
    estimateLabel_->setGeometry(titleEnd, area.y(), std::max(0, width() - group.x() - titleEnd), area.height());
}

// Tries the full text first, then the one from countedFiguresText, which is cut with an ellipsis
// if it is still too wide. The width is read at this moment, so a later resize does not bring the
// full text back until the next estimate.
void CDlgOptionsPage::showEstimate(const EstimateFigures& figures)
{
    const int room = estimateLabel_->contentsRect().width();
    const QFontMetrics metrics = estimateLabel_->fontMetrics();
    QString text = SizeEstimate::figuresText(figures);
    if (metrics.horizontalAdvance(text) > room)
        text = metrics.elidedText(SizeEstimate::countedFiguresText(figures), Qt::ElideRight, room);
    estimateLabel_->setText(text);
    // The tool tip lists the entries of figures.unreadable, one to a line.
    estimateLabel_->setToolTip(PlainToolTip(figures.unreadable.join(QLatin1Char('\n'))));
}

// Reads the page as it stands, without messages and without touching options_, so an estimate can
// be made while entries are still incomplete.
engine::ProcessingOptions CDlgOptionsPage::draftOptions() const
{
    engine::ProcessingOptions draft;
    draft.excludeDuplicates = excludeDuplicates_->isChecked() ? 1 : 0;
    draft.excludeDeletedItems = excludeDeleted_->isChecked() ? 1 : 0;
    writeFolderExclusions(draft);
    // Asks the button and not attachmentMode_: toggled, which starts the estimate, comes before
    // clicked, which sets the field, so the field would still hold the old mode here.
    draft.replaceByArchive = archiveMode_->isChecked() ? 1 : 0;
    draft.backupAttachments = (archiveMode_->isChecked() && !archiveBackup_->isChecked()) ? 0 : 1;
    draft.leaveTextNote = (!archiveMode_->isChecked() && backupWithNote_->isChecked()) ? 1 : 0;
    draft.archivePassword = (archiveMode_->isChecked() && passwordFlag_) ? password_->text().toStdString() : "";
    draft.targetFolder = QFile::encodeName(target_->text()).toStdString();
    QString ignored;
    // A wrong entry in the filter or the split row counts as a default one here; the user hears of
    // it only in OnPageLeave.
    draft.attachmentFilter = filterGroup_->filter(ignored).value_or(mailstore::AttachmentFilter{});
    draft.split = splitRule(ignored).value_or(mailstore::SplitRule{});
    return draft;
}

void CDlgOptionsPage::refreshEstimate()
{
    // A hidden page has no figure to show, and OnPageActivate asks again once the page is in view.
    if (!isVisible() || !wizard() || !wizard()->sourcePage()) return;
    QStringList sources;
    wizard()->sourcePage()->CollectPstPaths(sources);
    if (sources.isEmpty()) {
        estimateLabel_->clear();
        return;
    }
    // The figure in view belongs to the list or options before this change.
    estimateLabel_->setText(kEstimatingText);
    estimateLabel_->setToolTip({});
    estimate_->request(sources, draftOptions());
}

void CDlgOptionsPage::hideEvent(QHideEvent* event)
{
    PageFrame::hideEvent(event);
    // The list may change before the page shows again; its figure comes then.
    estimate_->forget();
    // The wizard shows a page before its queued OnPageActivate runs; set now, this text keeps an
    // old figure from appearing in between.
    estimateLabel_->setText(kEstimatingText);
    estimateLabel_->setToolTip({});
}

// Relies on the wizard showing the page before it calls this, because refreshEstimate does nothing
// while the page is hidden.
int CDlgOptionsPage::OnPageActivate()
{
    if (!wizard()) return 1;
    refreshEstimate();
    return 0;
}

} // namespace ui
