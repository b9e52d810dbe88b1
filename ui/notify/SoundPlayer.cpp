/*
 * Plays one sound file at a time through an effect that loads on its own. Play arms a deadline and
 * sets the source, and the effect starts once it reports Ready. Whichever comes first, the effect
 * stopping or the deadline, leads to End, which reports finished.
 */
#include "ui/notify/SoundPlayer.h"

#include "reader/WaveFile.h"

#include <QFile>
#include <QSoundEffect>
#include <QUrl>

namespace tidewell {

namespace {

// Sounds are short; a larger file is not read to learn its length.
constexpr qint64 MaxMeasuredBytes = 16 * 1024 * 1024;

// Gives 0 for a file that is too large, cannot be opened or has no readable length; Play's
// deadline is then the extra second alone.
int64_t PlayingTimeMs(const QString& file)
{
    QFile input(file);
    if (input.size() > MaxMeasuredBytes || !input.open(QIODevice::ReadOnly)) return 0;
    const QByteArray bytes = input.readAll();
    return WaveDurationMs(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()))).value_or(0);
}

} // namespace

SoundEffectPlayer::SoundEffectPlayer(QObject* parent) : ISoundPlayer(parent)
{
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, &SoundEffectPlayer::End);
}

SoundEffectPlayer::~SoundEffectPlayer() = default;

void SoundEffectPlayer::Play(const QString& file)
{
    if (playing_) End();
    playing_ = true;
    started_ = false;
    deadline_.start(static_cast<int>(PlayingTimeMs(file) + 1000));
    effect_ = std::make_unique<QSoundEffect>();
    QSoundEffect* effect = effect_.get();
    connect(effect, &QSoundEffect::statusChanged, this, [this, effect] {
        // A replaced effect lives on until its deferred deletion, so its late signals are told
        // apart by pointer.
        if (effect == effect_.get() && effect->status() == QSoundEffect::Ready) effect->play();
    });
    connect(effect, &QSoundEffect::playingChanged, this, [this, effect] {
        if (effect != effect_.get()) return;
        if (effect->isPlaying()) started_ = true;
        else if (started_) End();
    });
    // Set after both connections, so that no status change of the load is missed.
    effect->setSource(QUrl::fromLocalFile(file));
}

void SoundEffectPlayer::End()
{
    // The later of the two endings stops here, so finished comes once per play. The flag is
    // cleared before the signal, which lets a slot call Play at once.
    if (!playing_) return;
    playing_ = false;
    deadline_.stop();
    // It may be the effect's own signal that ends the play.
    if (effect_) effect_.release()->deleteLater();
    emit finished();
}

} // namespace tidewell
