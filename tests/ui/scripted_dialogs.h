#pragma once
// Answers the program's questions for a test and records what it was told.
#include <functional>
#include <deque>

#include <QStringList>
#include <QUrl>

#include "ui/user_dialogs.h"

namespace ui_test {

struct Shown {
    QString text;
    QString caption;
};

class ScriptedDialogs : public ui::UserDialogs {
public:
    void inform(QWidget*, const QString& text, const QString& caption = {}) override
    {
        informed.push_back({text, caption});
        if (onInform)
            onInform(text);
    }
    bool informOffering(QWidget* owner, const QString& text, const QString& actionText,
                        const QRect& keepInView = {}) override
    {
        offeredActions << actionText;
        keptInView << keepInView;
        inform(owner, text);
        return takeOffer;
    }
    bool confirm(QWidget*, const QString& question) override
    {
        questions.push_back(question);
        bool answer = false;  // tests check the questions they expect
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        questionOpen = true;
        if (onConfirm)
            onConfirm(question);
        const bool withdrawn = !questionOpen;
        questionOpen = false;
        return withdrawn ? false : answer;
    }
    void withdrawQuestions() override
    {
        if (questionOpen)
            ++withdrawnQuestions;
        questionOpen = false;
    }
    std::optional<QString> askPassword(QWidget*, const QString& prompt) override
    {
        passwordPrompts << prompt;
        if (passwordAnswers.empty())
            return std::nullopt;  // Cancel
        const QString answer = passwordAnswers.front();
        passwordAnswers.pop_front();
        return answer;
    }
    QStringList choosePstFiles(QWidget*) override { return chosenFiles; }
    QString chooseFolder(QWidget*, const QString& title, const QString& startFolder = {}) override
    {
        folderTitles << title;
        folderStarts << startFolder;
        return chosenFolder;
    }
    bool openUrl(const QUrl& url) override
    {
        opened << url;
        return desktopOpens;
    }

    QStringList informedTexts() const
    {
        QStringList texts;
        for (const Shown& each : informed)
            texts << each.text;
        return texts;
    }

    std::vector<Shown> informed;
    QStringList questions;
    std::deque<bool> answers;
    QStringList passwordPrompts;
    std::deque<QString> passwordAnswers;
    QStringList chosenFiles;
    QString chosenFolder;
    QStringList folderTitles;
    QStringList folderStarts;
    QList<QUrl> opened;
    // Whether the desktop has a program for what openUrl is given.
    bool desktopOpens = true;
    // The second buttons offered beside OK, and whether the test presses them.
    QStringList offeredActions;
    QList<QRect> keptInView;
    bool takeOffer = false;
    // Runs while a message is "on screen", before it is closed.
    std::function<void(const QString&)> onInform;
    // Runs while a question is "on screen"; a withdrawal meanwhile makes it answer No.
    std::function<void(const QString&)> onConfirm;
    bool questionOpen = false;
    int withdrawnQuestions = 0;
};

} // namespace ui_test
