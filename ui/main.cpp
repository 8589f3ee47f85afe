// pellicor: the desktop program.
#include <QApplication>

#include "ui/desktop_program.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    return ui::runDesktopProgram(app);
}
