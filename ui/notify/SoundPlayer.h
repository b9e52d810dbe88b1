// The player of the sound queue: plays one file at a time and tells when it is over. The program
// plays through QSoundEffect; tests put a recording player in its place.
//
// A play always ends: a file that fails to load, or whose end never comes (no sound server),
// counts as played after its length plus one second, so the queue behind it moves on.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class QSoundEffect;

namespace tidewell {

class ISoundPlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Starts playing the file; finished follows once, on the user-interface thread.
    virtual void Play(const QString& file) = 0;
    virtual bool Playing() const = 0;

signals:
    void finished();
};

class SoundEffectPlayer final : public ISoundPlayer {
    Q_OBJECT
public:
    explicit SoundEffectPlayer(QObject* parent = nullptr);
    ~SoundEffectPlayer() override;

    void Play(const QString& file) override;
    bool Playing() const override { return playing_; }

private:
    void End();

    std::unique_ptr<QSoundEffect> effect_;
    QTimer deadline_;
    bool playing_ = false;
    bool started_ = false;
};

} // namespace tidewell
