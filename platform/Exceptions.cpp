#include "platform/Exceptions.h"

#include <cstring>

namespace tw {

void RaiseLastOSError(const std::string& what, int err)
{
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    throw EOSError(what + ": " + text, err);
}

} // namespace tw
