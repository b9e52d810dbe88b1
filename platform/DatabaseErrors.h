// The dataset framework's error texts and the helpers that raise them as EDatabaseError, with
// the component they concern beside the message.
#pragma once

#include "platform/Exceptions.h"
#include "platform/Format.h"

#include <initializer_list>
#include <string>
#include <string_view>

namespace tw {

// A declaration is enough, as only pointers to the class are passed here.
class TComponent;

// These texts are views of string literals, so they stay valid for the whole run and can be passed
// on without copying.
inline constexpr std::string_view SDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr std::string_view SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr std::string_view SDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr std::string_view SDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr std::string_view SNotEditing = "Dataset not in edit or insert mode";
inline constexpr std::string_view SRecordNotFound = "Record not found";
// The %s is filled from the argument list in order; TFieldDefs::Find supplies the name it looked
// for.
inline constexpr std::string_view SFieldNotFound = "Field '%s' not found";
inline constexpr std::string_view SDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr std::string_view SFieldReadOnly = "Field '%s' cannot be modified";
// Takes two arguments: the field name, then the type name.
inline constexpr std::string_view SFieldAccessError = "Cannot access field '%s' as type %s";
// Takes three arguments in this order: field name, expected type, actual type.
inline constexpr std::string_view SFieldTypeMismatch = "Type mismatch for field '%s', expecting: %s actual: %s";
inline constexpr std::string_view SFieldIndexError = "Field index out of range";
inline constexpr std::string_view SUnknownFieldType = "Field '%s' is of an unknown type";
// The offending value comes first and the field name second, the other way round from the texts
// above.
inline constexpr std::string_view SInvalidBoolValue = "'%s' is not a valid boolean value for field '%s'";
inline constexpr std::string_view SDataSetMissing = "Field '%s' has no dataset";
inline constexpr std::string_view SIndexNotFound = "Index '%s' not found";
inline constexpr std::string_view SNoIndexForFields = "No index for fields '%s'";
inline constexpr std::string_view SCircularDataLink = "Circular datalinks are not allowed";
inline constexpr std::string_view SParameterNotFound = "Parameter '%s' not found";

// The message is not formatted, so a percent sign in it stays as written. Since neither function
// returns, callers need no value or branch after the call.
[[noreturn]] void DatabaseError(std::string_view message, const TComponent* component = nullptr);
// Formats the text with the arguments; a text whose arguments do not fit is raised as it stands.
[[noreturn]] void DatabaseErrorFmt(std::string_view format, std::initializer_list<FormatArg> args,
                                   const TComponent* component = nullptr);

} // namespace tw
