// libxml2 as the reader's parsers use it: started once, its messages kept from stderr and handed
// to the parser's own collector, its documents and parser contexts owned; the strict read of
// lists and answers, and walks over elements.
#pragma once

#include "reader/TextView.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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

namespace detail {

// Keeps the first error of a parse, "Line n: message".
inline void CollectFirstError(void* user, xmlErrorPtr error)
{
    auto* first = static_cast<std::string*>(user);
    // Namespace slips keep the document well-formed; they are not what made a parse fail.
    if (!error || error->level < XML_ERR_ERROR || error->domain == XML_FROM_NAMESPACE || !first->empty()) return;
    *first = ErrorLine(*error);
}

} // namespace detail

// A well-formed document read from text without network, entity substitution, DTD loading or
// DTD default attributes; null with error set ("Line n: ...") otherwise. The caller bounds the
// text's size.
inline DocPtr ReadStrict(std::string_view text, std::string& error)
{
    InitLibxmlOnce();
    std::string firstError;
    ErrorCapture capture(&firstError, &detail::CollectFirstError);
    CtxtPtr ctxt(xmlNewParserCtxt());
    if (!ctxt) {
        error = "Out of memory";
        return nullptr;
    }
    DocPtr doc(xmlCtxtReadMemory(ctxt.get(), text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                 XML_PARSE_NONET));
    if (!doc || !ctxt->wellFormed) {
        error = firstError.empty() ? std::string("Not well-formed XML") : firstError;
        return nullptr;
    }
    return doc;
}

inline const xmlNode* FirstElement(const xmlNode* parent)
{
    for (const xmlNode* c = parent->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) return c;
    return nullptr;
}

inline const xmlNode* NextElement(const xmlNode* node)
{
    for (const xmlNode* c = node->next; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) return c;
    return nullptr;
}

// The text of an element that holds only text (comments aside); "" for an empty one; nothing
// for one that holds elements or entity references.
inline std::optional<std::string> ElementText(const xmlNode* element)
{
    std::string text;
    for (const xmlNode* c = element->children; c; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
            if (c->content) text += Chars(c->content);
        } else if (c->type != XML_COMMENT_NODE && c->type != XML_PI_NODE) {
            return std::nullopt;
        }
    }
    return text;
}

} // namespace tidewell::xml
