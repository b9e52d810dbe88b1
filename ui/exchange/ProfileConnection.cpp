/*
 * Turns a profile request into one HTTP run and the text it brings into a ProfileAnswer; a failure
 * comes back as the answer to an empty text.
 */
#include "ui/exchange/ProfileConnection.h"

#include "reader/rssglobal.h"

namespace tidewell {

const std::string& ProfileConnection::BaseUrl() const
{
    return state_.Services.Profiles;
}

ProfileAnswer ProfileConnection::Send(const ProfileRequest& request, QWidget* window)
{
    if (BaseUrl().empty()) return SplitProfileAnswer({});
    task_.Settings = HttpSettingsOf(state_.SettingsSnapshot());
    HttpTaskRequest http;
    http.Url = request.Url;
    http.PostData = request.PostData;
    http.UseLogin = request.UseLogin;
    http.User = request.User;
    http.Password = request.Password;
    const HttpTaskResult result = task_.Run(http, window);
    // On an error the content is dropped, so an error page cannot pass for an answer.
    return SplitProfileAnswer(result.ErrorFlag == 0 ? result.Content : std::string());
}

} // namespace tidewell
