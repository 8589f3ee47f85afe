#pragma once
// Caps, Num and Scroll Lock state, where the platform tells it (X11).
namespace ui::LockKeys {

struct State {
    bool caps = false;
    bool num = false;
    bool scroll = false;
};

// True when the program runs on X11 and can read the keyboard's indicators.
bool available();
State read();

} // namespace ui::LockKeys
