#include "ui/lock_keys.h"

#include <QGuiApplication>

#ifdef PELLICOR_HAVE_X11
// X11 headers define names such as None and Bool; keep them after Qt's.
#include <X11/XKBlib.h>
#endif

namespace ui::LockKeys {

#ifdef PELLICOR_HAVE_X11
namespace {

Display* x11Display()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

bool indicatorOn(Display* display, const char* name)
{
    const Atom atom = XInternAtom(display, name, True);
    if (atom == 0)
        return false;
    int on = 0;
    if (!XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr))
        return false;
    return on != 0;
}

} // namespace

bool available()
{
    return x11Display() != nullptr;
}

State read()
{
    State state;
    if (Display* display = x11Display()) {
        state.caps = indicatorOn(display, "Caps Lock");
        state.num = indicatorOn(display, "Num Lock");
        state.scroll = indicatorOn(display, "Scroll Lock");
    }
    return state;
}

#else

bool available() { return false; }
State read() { return {}; }

#endif

} // namespace ui::LockKeys
