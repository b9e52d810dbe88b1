/*
 * Turns a Qt key combination into an X11 key and holds it as a system-wide hot key.
 * MakeSystemHotKey picks the X11 kind when the application runs on X11, else one whose Set always
 * refuses. Set drops the old grab, takes the new one on the root window and reports whether the
 * server granted it; from then on the native event filter matches key presses against the stored
 * code and modifiers and emits pressed.
 */
#include "ui/notify/HotKey.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QKeyCombination>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

// Xlib last: its macros (None, Bool, KeyPress, ...) would rewrite Qt's names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace tidewell {

// Ctrl+Shift+B gives the keysym XK_a + 1, which is XK_b, with ShiftMask and ControlMask. No key,
// or one outside the ranges and the table, gives nullopt.
std::optional<X11Key> X11KeyOf(int combination)
{
    if (combination == 0) return std::nullopt;
    const QKeyCombination keys = QKeyCombination::fromCombined(combination);
    const int key = keys.key();
    uint32_t sym = 0;
    // Qt and X11 both number these ranges consecutively, so the offset carries over. Letters use
    // the lower-case keysym; Shift travels in the modifiers.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) sym = XK_a + static_cast<uint32_t>(key - Qt::Key_A);
    else if (key >= Qt::Key_0 && key <= Qt::Key_9) sym = XK_0 + static_cast<uint32_t>(key - Qt::Key_0);
    else if (key >= Qt::Key_F1 && key <= Qt::Key_F24) sym = XK_F1 + static_cast<uint32_t>(key - Qt::Key_F1);
    else {
        static constexpr std::pair<int, uint32_t> Named[] = {
            {Qt::Key_Space, XK_space},   {Qt::Key_Home, XK_Home},         {Qt::Key_End, XK_End},
            {Qt::Key_Left, XK_Left},     {Qt::Key_Right, XK_Right},       {Qt::Key_Up, XK_Up},
            {Qt::Key_Down, XK_Down},     {Qt::Key_PageUp, XK_Page_Up},    {Qt::Key_PageDown, XK_Page_Down},
            {Qt::Key_Insert, XK_Insert}, {Qt::Key_Delete, XK_Delete},     {Qt::Key_Escape, XK_Escape},
            {Qt::Key_Tab, XK_Tab},       {Qt::Key_Return, XK_Return},     {Qt::Key_Backspace, XK_BackSpace},
            {Qt::Key_Pause, XK_Pause},   {Qt::Key_Print, XK_Print},
        };
        for (const auto& [qtKey, keySym] : Named)
            if (qtKey == key) sym = keySym;
    }
    if (sym == 0) return std::nullopt;
    uint32_t modifiers = 0;
    const Qt::KeyboardModifiers held = keys.keyboardModifiers();
    if (held & Qt::ShiftModifier) modifiers |= ShiftMask;
    if (held & Qt::ControlModifier) modifiers |= ControlMask;
    if (held & Qt::AltModifier) modifiers |= Mod1Mask;
    if (held & Qt::MetaModifier) modifiers |= Mod4Mask;
    return X11Key{sym, modifiers};
}

namespace {

// Caps Lock and Num Lock must not keep the key from coming: each is grabbed with them too.
constexpr uint32_t LockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// An X error handler is a plain function without a context argument, so the result has to pass
// through a variable outside the class.
bool grabFailed = false;

int NoteGrabError(Display*, XErrorEvent* error)
{
    if (error->error_code == BadAccess) grabFailed = true;
    return 0;
}

class NoHotKey final : public IHotKey {
public:
    using IHotKey::IHotKey;
    bool Set(int) override { return false; }
};

class X11HotKey final : public IHotKey, public QAbstractNativeEventFilter {
public:
    X11HotKey(Display* display, QObject* parent) : IHotKey(parent), display_(display)
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~X11HotKey() override
    {
        Release();
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    bool Set(int combination) override
    {
        // The old key goes first, so a refused combination leaves no hot key at all.
        Release();
        const std::optional<X11Key> key = X11KeyOf(combination);
        if (!key) return false;
        const KeyCode code = XKeysymToKeycode(display_, key->KeySym);
        if (code == 0) return false;
        const Window root = DefaultRootWindow(display_);
        // Errors of earlier requests are delivered now, to the previous handler, and are not
        // mistaken for a failed grab.
        XSync(display_, False);
        grabFailed = false;
        XErrorHandler previous = XSetErrorHandler(NoteGrabError);
        for (const uint32_t lock : LockVariants)
            XGrabKey(display_, code, key->Modifiers | lock, root, True, GrabModeAsync, GrabModeAsync);
        // Grab errors arrive asynchronously; this waits for them while NoteGrabError is still
        // installed.
        XSync(display_, False);
        XSetErrorHandler(previous);
        // Stored before the check because Release needs them to undo the lock variants that were
        // granted.
        code_ = code;
        modifiers_ = key->Modifiers;
        if (grabFailed) {
            Release();
            return false;
        }
        return true;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (code_ == 0 || type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_KEY_PRESS) return false;
        const auto* press = static_cast<const xcb_key_press_event_t*>(message);
        // Lock bits are removed before comparing: Ctrl with Num Lock on still equals plain
        // ControlMask.
        if (press->detail != code_ || (press->state & ~(LockMask | Mod2Mask)) != modifiers_) return false;
        emit pressed();
        return true;
    }

private:
    void Release()
    {
        if (code_ == 0) return;
        for (const uint32_t lock : LockVariants)
            XUngrabKey(display_, code_, modifiers_ | lock, DefaultRootWindow(display_));
        // Ungrabbing waits for no reply, so the requests are sent out at once.
        XFlush(display_);
        code_ = 0;
        modifiers_ = 0;
    }

    Display* display_;
    KeyCode code_ = 0;
    uint32_t modifiers_ = 0;
};

} // namespace

std::unique_ptr<IHotKey> MakeSystemHotKey(QObject* parent)
{
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
        if (Display* display = x11->display()) return std::make_unique<X11HotKey>(display, parent);
    return std::make_unique<NoHotKey>(parent);
}

} // namespace tidewell
