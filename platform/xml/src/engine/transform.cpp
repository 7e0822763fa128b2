/*
 * Compiles a stylesheet, applies it to a source and serializes the result, with unique_ptr owners
 * freeing what each stage made when a later one throws. Messages of both libraries go into this
 * thread's transformMessages(), which is emptied at the start and read by fail() for the text of
 * the error. Running out of memory for a context or buffer is reported as std::bad_alloc instead.
 */
#include "transform.h"

#include <memory>

#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include "transform_errors.h"
#include "tree.h"
#include "xml/error.h"

namespace tessaly::xml::detail {

namespace {

struct FreeStylesheet {
    void operator()(xsltStylesheetPtr p) const noexcept { xsltFreeStylesheet(p); }
};
struct FreeContext {
    void operator()(xsltTransformContextPtr p) const noexcept { xsltFreeTransformContext(p); }
};
struct CloseOutput {
    void operator()(xmlOutputBufferPtr p) const noexcept { xmlOutputBufferClose(p); }
};

// Works on a copy of the messages and trims line ends and spaces behind them: "no template\n"
// becomes "the transformation failed: no template". Without messages the text is what alone.
[[noreturn]] void fail(const char* what) {
    std::string reason = transformMessages();
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) {
        reason.pop_back();
    }
    throw Error(Errc::TransformFailed,
                reason.empty() ? std::string(what) : std::string(what) + ": " + reason);
}

// Sends libxslt's messages and libxml2's own on this thread (XPath errors inside a stylesheet) to the
// transform messages while a transformation runs. The handlers are set per call: every module that links this
// code has its own copy of the handler, and a module may be unloaded.
class CollectGenericErrors {
public:
    CollectGenericErrors()
        : previous_(xmlGenericError), previousContext_(xmlGenericErrorContext),
          previousXslt_(xsltGenericError), previousXsltContext_(xsltGenericErrorContext) {
        xmlSetGenericErrorFunc(nullptr, collectTransformMessage);
        xsltSetGenericErrorFunc(nullptr, collectTransformMessage);
    }
    CollectGenericErrors(const CollectGenericErrors&) = delete;
    CollectGenericErrors& operator=(const CollectGenericErrors&) = delete;
    // Runs on exceptions too, so the thread gets its handlers back however the transformation
    // ends. The setters take the context first, then the function.
    ~CollectGenericErrors() {
        xsltSetGenericErrorFunc(previousXsltContext_, previousXslt_);
        xmlSetGenericErrorFunc(previousContext_, previous_);
    }

private:
    xmlGenericErrorFunc previous_;
    void* previousContext_;
    xmlGenericErrorFunc previousXslt_;
    void* previousXsltContext_;
};

} // namespace

std::string transform(DocPtr source, DocPtr stylesheet, ResultForm form) {
    // The messages outlive a call on this thread; those of an earlier transformation would
    // otherwise end up in this one's error.
    transformMessages().clear();
    // Declared before the stylesheet and the context, so it is destroyed after them and messages
    // raised while they are freed are still collected.
    const CollectGenericErrors collecting;
    std::unique_ptr<xsltStylesheet, FreeStylesheet> style(xsltParseStylesheetDoc(stylesheet.get()));
    if (!style) {
        fail("the stylesheet does not compile");
    }
    // xsltFreeStylesheet frees the document along with the stylesheet; if the DocPtr kept it too,
    // it would be freed twice.
    stylesheet.release(); // owned by the compiled stylesheet now
    // A stylesheet object can come back although errors were counted while it was compiled.
    if (style->errors > 0) {
        fail("the stylesheet does not compile");
    }
    std::unique_ptr<xsltTransformContext, FreeContext> ctxt(
        xsltNewTransformContext(style.get(), source.get()));
    if (!ctxt) {
        throw std::bad_alloc();
    }
    xsltSetCtxtSecurityPrefs(xsltGetDefaultSecurityPrefs(), ctxt.get());
    DocPtr result(xsltApplyStylesheetUser(style.get(), source.get(), nullptr, nullptr, nullptr, ctxt.get()));
    // A result tree alone does not mean success: xsl:message with terminate="yes" leaves the state
    // stopped, possibly with a partial tree.
    if (!result || ctxt->state == XSLT_STATE_ERROR || ctxt->state == XSLT_STATE_STOPPED) {
        fail("the transformation failed");
    }
    if (form == ResultForm::Bytes) {
        xmlChar* bytes = nullptr;
        int size = 0;
        if (xsltSaveResultToString(&bytes, &size, result.get(), style.get()) != 0) {
            fail("the result cannot be written");
        }
        // An empty result may leave bytes null with size 0. The size is passed on because
        // encodings such as UTF-16 hold zero bytes, at which a C string would end.
        std::string out(bytes ? reinterpret_cast<const char*>(bytes) : "", static_cast<std::size_t>(size));
        xmlFree(bytes);
        return out;
    }
    // A buffer without an encoder leaves the text in UTF-8, the form in which libxml2 holds it.
    std::unique_ptr<xmlOutputBuffer, CloseOutput> out(xmlAllocOutputBuffer(nullptr));
    if (!out) {
        throw std::bad_alloc();
    }
    if (xsltSaveResultTo(out.get(), result.get(), style.get()) < 0) {
        fail("the result cannot be written");
    }
    xmlOutputBufferFlush(out.get());
    return std::string(reinterpret_cast<const char*>(xmlOutputBufferGetContent(out.get())),
                       xmlOutputBufferGetSize(out.get()));
}

} // namespace tessaly::xml::detail
