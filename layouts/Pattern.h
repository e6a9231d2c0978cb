#pragma once
// The pattern locators' engine: PCRE2 (the engine and the dialect of Qt's QRegularExpression),
// used directly so that the work a pattern may do is bounded as a whole and a pattern that gives
// up says so. PCRE2's match limit counts the steps of one attempt at one starting point only: a
// pattern that backtracks over a long line at every starting point (such as (x|y)*z) took 0.3 s
// through QRegularExpression on a 10 KB line whatever the limit, minutes on a page of such lines,
// and a limit that was hit read as "no match". Here each attempt is held to a step limit, the
// whole search to a time limit (checked at each attempt), and the memory to a heap limit; each
// ends the search with its own reason.
//
// Options: UTF-8, ^ and $ at line ends, CR, LF and CR LF all ending a line (as the document view
// ends lines), \s, \d and \w by Unicode's properties (unlike QRegularExpression's default), so that
// the no-break space of "21.5&nbsp;C" is a blank as the operator sees it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kel {

struct PatternLimits {
    std::uint32_t StepsPerAttempt = 1'000'000;
    std::uint32_t HeapKiB = 20 * 1024;
    std::uint32_t Milliseconds = 500;
};

struct PatternMatch {
    bool Matched = false;
    std::string Text;               // the first group's text (the whole match when there is no group)
    std::size_t Begin = 0, End = 0; // where it stands in the subject
    std::string Why;                // not matched: why ("the pattern matches nothing", a limit reached)
};

class Pattern {
public:
    // Compiles a UTF-8 pattern; Error() says why when it cannot be used.
    explicit Pattern(std::string_view utf8);
    ~Pattern();
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    const std::string& Error() const { return Why; }
    bool HasGroup() const { return Groups > 0; }

    // The first match in a UTF-8 subject (well-formed UTF-8: it is not checked again).
    PatternMatch Find(std::string_view subject, const PatternLimits& limits) const;

private:
    struct Code;
    std::unique_ptr<Code> C;
    std::string Why;
    std::uint32_t Groups = 0;
};

} // namespace kel
