// pellicor: the desktop program.
#include <QApplication>

#include <csignal>

#include "ui/desktop_program.h"

int main(int argc, char** argv)
{
    // Writes past the file size limit fail (EFBIG) and are reported like a
    // full disk, instead of ending the program mid-write.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    return ui::runDesktopProgram(app);
}
