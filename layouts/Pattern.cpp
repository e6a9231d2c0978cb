// Wraps PCRE2 so that a search is bounded and says why it stopped. The constructor inserts an
// empty callout after any leading option settings. It compiles with UTF-8, Unicode properties,
// multiline and any-CRLF newlines, records the number of groups and tries JIT. Find builds a fresh
// match context for each call, with step, depth and heap limits and a callout whose Watch holds a
// time deadline. It takes group 1 when there is one, else the whole match, and turns each PCRE2
// failure into its own reason. Code owns the compiled pattern and frees it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "layouts/Pattern.h"

#include <pcre2.h>

#include <chrono>

namespace kel {

namespace {

std::string MessageOf(int code) {
    PCRE2_UCHAR buffer[256];
    // A negative return means the message could not be written for that code, so the number is
    // shown instead.
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) {
        return "error " + std::to_string(code);
    }
    return reinterpret_cast<const char*>(buffer);
}

// The length of the option settings a pattern may begin with ("(*UTF)", "(*LIMIT_MATCH=100)"):
// a callout can only follow them.
std::size_t LeadingOptions(std::string_view p) {
    // Example: "(*UTF)(*LIMIT_MATCH=100)ab" gives 24. An unclosed "(*UTF", an empty "(*)" or
    // lowercase letters stop the scan at the last complete setting.
    std::size_t at = 0;
    while (p.substr(at, 2) == "(*") {
        std::size_t e = at + 2;
        while (e < p.size() &&
               ((p[e] >= 'A' && p[e] <= 'Z') || p[e] == '_' || (p[e] >= '0' && p[e] <= '9') || p[e] == '=')) {
            ++e;
        }
        if (e >= p.size() || p[e] != ')' || e == at + 2) {
            break;
        }
        at = e + 1;
    }
    return at;
}

struct Watch {
    std::chrono::steady_clock::time_point Deadline;
    unsigned Calls = 0;
    bool Late = false;
};

// Called at each attempt of the search (the pattern opens with a callout).
int AtAttempt(pcre2_callout_block*, void* data) {
    Watch& w = *static_cast<Watch*>(data);
    // The clock is read only on every 8th attempt to keep the check cheap. A negative return ends
    // the match with that code, and Late tells this stop apart from other callout errors.
    if (++w.Calls % 8 == 0 && std::chrono::steady_clock::now() > w.Deadline) {
        w.Late = true;
        return PCRE2_ERROR_CALLOUT;
    }
    return 0;
}

} // namespace

struct Pattern::Code {
    pcre2_code* Compiled = nullptr;
    std::size_t Inserted = 0; // bytes added before the operator's pattern (not counted in positions)
    ~Code() {
        if (Compiled != nullptr) {
            pcre2_code_free(Compiled);
        }
    }
};

Pattern::Pattern(std::string_view utf8) : C(std::make_unique<Code>()) {
    // A callout opens the pattern (after its option settings), so the search passes through
    // AtAttempt at each starting point it tries.
    const std::size_t lead = LeadingOptions(utf8);
    // Examples: "a+" becomes "(?C)a+", and "(*UTF)a" becomes "(*UTF)(?C)a". Inserted is the length
    // of "(?C)".
    std::string text = std::string(utf8.substr(0, lead)) + "(?C)" + std::string(utf8.substr(lead));
    C->Inserted = 4;
    pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(cc, PCRE2_NEWLINE_ANYCRLF);
    pcre2_set_parens_nest_limit(cc, 250);
    int code = 0;
    PCRE2_SIZE offset = 0;
    C->Compiled =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                      PCRE2_UTF | PCRE2_UCP | PCRE2_MULTILINE | PCRE2_NEVER_BACKSLASH_C, &code, &offset, cc);
    pcre2_compile_context_free(cc);
    if (C->Compiled == nullptr) {
        // Maps the error offset back to the operator's text. With lead 6, offset 12 gives 8; an
        // offset inside the inserted callout (7 to 10) gives 6; an offset of 6 or less is kept.
        // The position is then shown counted from 1.
        const std::size_t at =
            offset > lead + C->Inserted ? offset - C->Inserted : (offset > lead ? lead : offset);
        Why = MessageOf(code) + " (at position " + std::to_string(at + 1) + ")";
        return;
    }
    // Groups decides in Find whether group 1 or the whole match is taken.
    pcre2_pattern_info(C->Compiled, PCRE2_INFO_CAPTURECOUNT, &Groups);
    pcre2_jit_compile(C->Compiled, PCRE2_JIT_COMPLETE); // the interpreter runs when JIT is not there
}

Pattern::~Pattern() = default;

PatternMatch Pattern::Find(std::string_view subject, const PatternLimits& limits) const {
    PatternMatch m;
    if (!Why.empty() || C->Compiled == nullptr) {
        m.Why = "the pattern does not compile: " + Why;
        return m;
    }
    Watch watch;
    // The deadline counts from the start of this call, so each Find gets the full time limit.
    watch.Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.Milliseconds);
    pcre2_match_context* mc = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(mc, limits.StepsPerAttempt);
    pcre2_set_depth_limit(mc, limits.StepsPerAttempt);
    pcre2_set_heap_limit(mc, limits.HeapKiB);
    pcre2_set_callout(mc, AtAttempt, &watch);
    // The JIT stack may grow from 32 KiB to 1 MiB; if it cannot be created, PCRE2's default stack
    // is used.
    pcre2_jit_stack* stack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
    if (stack != nullptr) {
        pcre2_jit_stack_assign(mc, nullptr, stack);
    }
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(C->Compiled, nullptr);
    // NO_UTF_CHECK makes well-formed UTF-8 a precondition of the subject.
    const int rc = pcre2_match(C->Compiled, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                               PCRE2_NO_UTF_CHECK, md, mc);
    if (rc > 0) {
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
        const int group = Groups > 0 ? 1 : 0;
        // rc is one more than the highest group set. For example "(a)|b" matching "b" returns 1,
        // and group 1 takes no part. Begin and End are byte offsets.
        if (group < rc && ov[2 * group] != PCRE2_UNSET) {
            m.Matched = true;
            m.Begin = ov[2 * group];
            m.End = ov[2 * group + 1];
            m.Text = std::string(subject.substr(m.Begin, m.End - m.Begin));
        } else {
            m.Why = "the pattern matches, but its first group takes no part in the match";
        }
    } else if (rc == PCRE2_ERROR_NOMATCH) {
        m.Why = "the pattern matches nothing";
    } else if (rc == PCRE2_ERROR_CALLOUT && watch.Late) {
        m.Why =
            "the pattern gave up: its search took longer than " + std::to_string(limits.Milliseconds) + " ms";
    } else if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT) {
        m.Why = "the pattern gave up: one attempt needed more than " +
                std::to_string(limits.StepsPerAttempt) +
                " steps (nested repeats such as (a+)+ backtrack without end)";
    } else if (rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_JIT_STACKLIMIT ||
               rc == PCRE2_ERROR_NOMEMORY) {
        m.Why = "the pattern gave up: it needs more memory than a reading may take";
    } else {
        m.Why = "the pattern gave up: " + MessageOf(rc);
    }
    // Reached on every path after the contexts are created, so each is freed once.
    pcre2_match_data_free(md);
    if (stack != nullptr) {
        pcre2_jit_stack_free(stack);
    }
    pcre2_match_context_free(mc);
    return m;
}

} // namespace kel
