/*
 * Thin helpers over libxml2's XPath. QuietLibxml initializes the parser once per process and mutes
 * libxml's global error output while it lives. Context owns an XPath context with its error
 * callback silenced and turns its last error into words. Compile clears that error, compiles, and
 * returns nullptr with a reason on failure; the caller owns a returned expression and must free
 * it.
 */
#include "layouts/XPathSupport.h"

#include <libxml/parser.h>

#include <mutex>

namespace kel::xpath {

namespace {

// These handlers discard libxml's messages, so an error is read back from the context instead.
void Silent(void*, xmlErrorPtr) {}
void SilentGeneric(void*, const char*, ...) {}

// xmlXPathError in words.
const char* XPathErrorText(int code) {
    // Several codes share one wording; any code not listed gets the general message.
    switch (code) {
    case XPATH_NUMBER_ERROR:
        return "a number is not written right";
    case XPATH_UNFINISHED_LITERAL_ERROR:
        return "a quoted text is not closed";
    case XPATH_START_LITERAL_ERROR:
        return "a quoted text should begin here";
    case XPATH_VARIABLE_REF_ERROR:
    case XPATH_UNDEF_VARIABLE_ERROR:
    case XPATH_FORBID_VARIABLE_ERROR:
        return "variables are not available";
    case XPATH_INVALID_PREDICATE_ERROR:
        return "a predicate [...] is not written right";
    case XPATH_EXPR_ERROR:
        return "the expression is not written right";
    case XPATH_UNCLOSED_ERROR:
        return "a bracket is not closed";
    case XPATH_UNKNOWN_FUNC_ERROR:
        return "there is no function of that name";
    case XPATH_INVALID_OPERAND:
        return "an operand of the wrong kind";
    case XPATH_INVALID_TYPE:
        return "a value of the wrong kind";
    case XPATH_INVALID_ARITY:
        return "a function is given the wrong number of arguments";
    case XPATH_INVALID_CTXT_SIZE:
    case XPATH_INVALID_CTXT_POSITION:
    case XPATH_INVALID_CTXT:
    case XPATH_STACK_ERROR:
        return "the expression cannot be evaluated";
    case XPATH_MEMORY_ERROR:
        return "out of memory";
    case XPATH_UNDEF_PREFIX_ERROR:
        return "a namespace prefix is not defined (the page's own prefixes and the layout's "
               "Namespace.<prefix> keys are)";
    case XPATH_ENCODING_ERROR:
    case XPATH_INVALID_CHAR_ERROR:
        return "a character that does not belong in an expression";
    case XPATH_OP_LIMIT_EXCEEDED:
        return "the expression needs more work than a reading may take";
    case XPATH_RECURSION_LIMIT_EXCEEDED:
        return "the expression is nested too deeply";
    default:
        return "the expression cannot be used";
    }
}

} // namespace

QuietLibxml::QuietLibxml() {
    static std::once_flag once;
    // call_once makes the parser's setup run a single time even when several threads construct
    // this first.
    std::call_once(once, [] { xmlInitParser(); });
    xmlSetStructuredErrorFunc(nullptr, Silent);
    xmlSetGenericErrorFunc(nullptr, SilentGeneric);
}

QuietLibxml::~QuietLibxml() {
    // Clears both handlers set by the constructor.
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    xmlSetGenericErrorFunc(nullptr, nullptr);
}

Context::Context(xmlDocPtr doc) {
    // doc may be null for compiling only. Ctx stays null when allocation fails, and every member
    // checks for that.
    Ctx = xmlXPathNewContext(doc);
    if (Ctx != nullptr) {
        Ctx->error = Silent;
    }
}

Context::~Context() {
    if (Ctx != nullptr) {
        xmlXPathFreeContext(Ctx);
    }
}

int Context::ErrorCode() const {
    if (Ctx == nullptr || Ctx->lastError.code == 0) {
        return 0;
    }
    // The stored code is counted in libxml's XML_XPATH_* error numbering; it is shifted onto the
    // xmlXPathError numbering that XPathErrorText switches on. Zero means no error.
    return Ctx->lastError.code - XML_XPATH_EXPRESSION_OK + XPATH_EXPRESSION_OK;
}

std::string Context::Error() const {
    if (Ctx == nullptr) {
        return "out of memory";
    }
    if (Ctx->lastError.code == 0) {
        return {};
    }
    std::string s = XPathErrorText(ErrorCode());
    // The position is added only when the expression text was recorded, and int1 counts from 0.
    if (Ctx->lastError.str1 != nullptr && Ctx->lastError.int1 >= 0) {
        s += " (at position " + std::to_string(Ctx->lastError.int1 + 1) + ")";
    }
    return s;
}

xmlXPathCompExprPtr Compile(Context& c, const std::string& expression, std::string& why) {
    if (c.Ctx == nullptr) {
        why = "out of memory";
        return nullptr;
    }
    // Clearing first keeps an error from an earlier compile on this context out of this one's
    // reason.
    xmlResetError(&c.Ctx->lastError);
    xmlXPathCompExprPtr comp =
        xmlXPathCtxtCompile(c.Ctx, reinterpret_cast<const xmlChar*>(expression.c_str()));
    if (comp == nullptr) {
        why = c.Error();
        // Failure can come without a recorded code, so a general reason is given instead of an
        // empty one.
        if (why.empty()) {
            why = "the expression is not written right";
        }
    }
    return comp;
}

} // namespace kel::xpath
