// The global hot key: one key combination that brings the program up from anywhere on the
// desktop. On X11 it is grabbed on the root window (XGrabKey); elsewhere (Wayland, offscreen)
// nothing is grabbed and the key never comes. Tests put a fake in its place.
#pragma once

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>

namespace tidewell {

class IHotKey : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Grabs the combination (Qt's key combination as an integer, 0 none), letting the previous
    // one go. False when it cannot be grabbed (taken by another program, or no X11).
    virtual bool Set(int combination) = 0;

signals:
    void pressed();
};

// The grab of the desktop the program runs on.
std::unique_ptr<IHotKey> MakeSystemHotKey(QObject* parent = nullptr);

// A combination as X11 names it: the key's symbol and the modifier mask (Shift 1, Control 4,
// Alt Mod1 8, Meta Mod4 64); nothing for a key without a symbol here or a combination of none.
struct X11Key {
    uint32_t KeySym = 0;
    uint32_t Modifiers = 0;
    bool operator==(const X11Key&) const = default;
};
std::optional<X11Key> X11KeyOf(int combination);

} // namespace tidewell
