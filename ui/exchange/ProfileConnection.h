// How the profile windows reach the profile service: one request at a time on a thread of its
// own while the window waits (HttpTask), with the connection settings of the moment. Nothing here
// logs: a request's address and credentials stay out of the log.
#pragma once

#include "reader/exchange/ProfileService.h"
#include "ui/ports/HttpTask.h"

#include <string>

class QWidget;

namespace tidewell {

class ReaderState;

class ProfileConnection {
public:
    explicit ProfileConnection(const ReaderState& state) : state_(state) {}

    // The service's base address; "" when this build has none.
    const std::string& BaseUrl() const;

    // Sends the request while window waits; a request that failed (no answer, an HTTP error,
    // cancelled) answers nothing, which no operation takes for success. Without the service
    // nothing is sent.
    ProfileAnswer Send(const ProfileRequest& request, QWidget* window);

    HttpTask& Task() { return task_; }

private:
    const ReaderState& state_;
    HttpTask task_;
};

} // namespace tidewell
