/*
 * Builds the message and throws it as EDatabaseError with its component; an EConvertError from
 * formatting is caught so that it cannot replace the error being reported.
 */
#include "platform/DatabaseErrors.h"

namespace tw {

void DatabaseError(std::string_view message, const TComponent* component)
{
    throw EDatabaseError(std::string(message), component);
}

void DatabaseErrorFmt(std::string_view format, std::initializer_list<FormatArg> args, const TComponent* component)
{
    std::string message;
    try {
        message = Format(format, args);
    } catch (const EConvertError&) {
        message = std::string(format);
    }
    throw EDatabaseError(std::move(message), component);
}

} // namespace tw
