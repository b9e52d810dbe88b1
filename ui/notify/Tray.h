// The tray icon: the program's state by picture and hint, clicks that bring the window back, the
// tray menu and the statistics balloon. It keeps its picture and hint also where the desktop has
// no system tray (offscreen, bare X servers, some Wayland desktops); then nothing is shown, and a
// balloon goes to the caller's fallback instead.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace tidewell {

class Tray : public QObject {
    Q_OBJECT
public:
    explicit Tray(QObject* parent = nullptr);
    ~Tray() override;

    // Whether the desktop shows tray icons; tests answer for it.
    virtual bool Available() const;

    // One of the program's pictures by name ("tray-idle", ...).
    void SetPicture(const QString& name);
    void SetHint(const QString& hint);
    QString Picture() const { return picture_; }
    QString Hint() const { return hint_; }
    void SetMenu(QMenu* menu);

    // The balloon: shown by the tray when there is one; otherwise fallback gets title and text.
    void ShowBalloon(const QString& title, const QString& text, int milliseconds,
                     const std::function<void(const QString&, const QString&)>& fallback);

signals:
    void clicked();
    void doubleClicked();

private:
    void Update();

    QString picture_;
    QString hint_;
    QMenu* menu_ = nullptr;
    std::unique_ptr<QSystemTrayIcon> icon_;
};

} // namespace tidewell
