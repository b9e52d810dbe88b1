// libxml2 as the reader's parsers use it: started once, its messages kept from stderr and handed
// to the parser's own collector, its documents and parser contexts owned.
#pragma once

#include "reader/TextView.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <memory>
#include <mutex>
#include <string>

namespace tidewell::xml {

inline const char* Chars(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

inline void InitLibxmlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// "Line n: message" on one line.
inline std::string ErrorLine(const xmlError& error)
{
    std::string message = error.message ? std::string(TrimmedView(error.message)) : std::string("XML error");
    for (char& c : message)
        if (c == '\n' || c == '\r') c = ' ';
    return "Line " + std::to_string(error.line) + ": " + message;
}

// Routes this thread's libxml2 messages to a collector while it lives; the unstructured ones go
// nowhere.
class ErrorCapture {
public:
    ErrorCapture(void* context, xmlStructuredErrorFunc collect)
        : oldHandler_(xmlStructuredError), oldContext_(xmlStructuredErrorContext), oldGeneric_(xmlGenericError),
          oldGenericContext_(xmlGenericErrorContext)
    {
        xmlSetStructuredErrorFunc(context, collect);
        xmlSetGenericErrorFunc(nullptr, &Silent);
    }
    ~ErrorCapture()
    {
        xmlSetStructuredErrorFunc(oldContext_, oldHandler_);
        xmlSetGenericErrorFunc(oldGenericContext_, oldGeneric_);
    }
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;

private:
    static void Silent(void*, const char*, ...) {}
    xmlStructuredErrorFunc oldHandler_;
    void* oldContext_;
    xmlGenericErrorFunc oldGeneric_;
    void* oldGenericContext_;
};

struct DocDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocDeleter>;

struct CtxtDeleter {
    void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};
using CtxtPtr = std::unique_ptr<xmlParserCtxt, CtxtDeleter>;

} // namespace tidewell::xml
