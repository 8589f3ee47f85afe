#pragma once
// A shown main window with scripted dialogs, and small file helpers.
#include <memory>

#include <QDir>
#include <QFile>
#include <QTest>

#include "scripted_dialogs.h"
#include "ui/main_frame.h"
#include "ui/main_sheet.h"

namespace ui_test {

struct FrameFixture {
    ScriptedDialogs dialogs;
    std::unique_ptr<ui::CMainFrame> frame;

    // True once the wizard shows its first page.
    bool open(ui::FrameSettings settings = {})
    {
        frame = std::make_unique<ui::CMainFrame>(dialogs, std::move(settings));
        frame->show();
        return QTest::qWaitFor([this] { return frame->wizard() && frame->wizard()->shownPage() == 0; });
    }
    ui::CJXMainSheet* wizard() const { return frame->wizard(); }
};

// Writes a file of the given size filled with zero bytes.
inline QString writeFile(const QString& path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(QByteArray(static_cast<int>(size), '\0'));
    return path;
}

} // namespace ui_test
