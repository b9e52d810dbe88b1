// One copy of the program per user: the first copy holds a lock file in the configuration
// folder and listens on a local socket beside it; a later copy finds the lock held, asks the
// first one through the socket to come forward, and ends.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

namespace tidewell {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // folder: where the lock and the socket live (created when missing).
    explicit SingleInstance(const QString& folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True for the first copy, which then listens; false for a later one, which has asked the
    // first one to come forward (waiting at most a second for it to take the request).
    bool Acquire();

signals:
    // A later copy asked this one to come forward.
    void activateRequested();

private:
    QString folder_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
};

} // namespace tidewell
