// Exception classes of the platform layer: the base every engine and reader error derives from,
// and the few kinds the engine raises or catches by class.
#pragma once

#include <exception>
#include <string>

namespace tw {

class Exception : public std::exception {
public:
    explicit Exception(std::string message, int helpContext = 0)
        : Message(std::move(message)), HelpContext(helpContext) {}
    const char* what() const noexcept override { return Message.c_str(); }

    std::string Message;
    int HelpContext = 0;
};

// A text or value that cannot be converted (also a format whose arguments don't fit).
class EConvertError : public Exception { using Exception::Exception; };
// Integer range check failed.
class ERangeError : public Exception { using Exception::Exception; };
// Integer arithmetic overflowed.
class EIntOverflow : public Exception { using Exception::Exception; };
// Floating-point overflow.
class EOverflow : public Exception { using Exception::Exception; };
// Integer or floating-point division by zero.
class EZeroDivide : public Exception { using Exception::Exception; };
// An invalid floating-point operation (NaN results and the like).
class EInvalidOp : public Exception { using Exception::Exception; };
// A list index outside the list.
class EListError : public Exception { using Exception::Exception; };
// An operating-system call failed; ErrorCode holds errno.
class EOSError : public Exception {
public:
    EOSError(std::string message, int errorCode) : Exception(std::move(message)), ErrorCode(errorCode) {}
    int ErrorCode = 0;
};
// A stream read or write that could not move the bytes asked for.
class EStreamError : public Exception { using Exception::Exception; };
// Out of memory in a platform allocator.
class EOutOfMemory : public Exception { using Exception::Exception; };
class TComponent;

// The dataset framework's own error (misuse of a dataset component, wrong state). The message
// is the text as it stands, never prefixed; the component it concerns travels beside it, to tell
// which one failed (not to be used once that component is gone).
class EDatabaseError : public Exception {
public:
    explicit EDatabaseError(std::string message, const TComponent* component = nullptr)
        : Exception(std::move(message)), Component(component) {}
    const TComponent* Component = nullptr;
};
// A silent exception: it ends an operation without an error for the user ("Operation aborted").
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
};

// Runs body, then cleanup. When body raises, cleanup runs all the same (a failure of its own is
// dropped: the caller hears of the first) and body's exception goes on.
template <class Body, class Cleanup> void RunThenCleanUp(Body&& body, Cleanup&& cleanup)
{
    try {
        body();
    } catch (...) {
        try {
            cleanup();
        } catch (...) {
        }
        throw;
    }
    cleanup();
}

// Raises EOSError with the text of errno appended: "<what>: <strerror>".
[[noreturn]] void RaiseLastOSError(const std::string& what, int err);

} // namespace tw
