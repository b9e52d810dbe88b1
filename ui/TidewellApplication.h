// The program's application object: every exception that escapes an event handler ends at the
// handler the main window installs (an error line and an error box) instead of ending the
// program.
#pragma once

#include <QApplication>

#include <functional>
#include <string>

namespace tidewell {

class TidewellApplication : public QApplication {
public:
    TidewellApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Takes the message of every escaping exception; none installed: the message goes to stderr.
    void SetExceptionHandler(std::function<void(const std::string&)> handler) { handler_ = std::move(handler); }

    static TidewellApplication* Instance();

private:
    std::function<void(const std::string&)> handler_;
};

} // namespace tidewell
