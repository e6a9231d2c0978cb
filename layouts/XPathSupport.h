#pragma once
// libxml2 around the XPath locators: the library's messages kept off the terminal, and its XPath
// error codes in words. Included by the layouts' sources only.

#include <libxml/xmlerror.h>
#include <libxml/xpath.h>

#include <string>

namespace kel::xpath {

// While it lives, libxml2 reports nothing on this thread (its reports are read from its results).
class QuietLibxml {
public:
    QuietLibxml();
    ~QuietLibxml();
    QuietLibxml(const QuietLibxml&) = delete;
    QuietLibxml& operator=(const QuietLibxml&) = delete;
};

// An XPath context whose errors are kept in Error and not printed.
struct Context {
    explicit Context(xmlDocPtr doc);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    xmlXPathContextPtr Ctx = nullptr;
    // The last error in words ("" when none), and its position in the expression (from 1; 0: none).
    std::string Error() const;
    int ErrorCode() const;
};

// Compiles an expression (UTF-8); on failure returns nullptr and sets why.
xmlXPathCompExprPtr Compile(Context& c, const std::string& expression, std::string& why);

} // namespace kel::xpath
