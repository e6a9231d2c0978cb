// Feeds a response to the parser whole and in pieces cut by the first input byte's seed, and
// stops at once when the two runs disagree or a bound is broken.
#include "fetch/core/ResponseParser.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Records every callback as one line tagged H, E or D. Consecutive Body pieces are joined into a
// single B line, so transcripts match however the body was cut.
class Transcript : public kel::ResponseSink {
public:
    std::string Text;
    bool LastBody = false;
    bool HeaderLine(std::string_view line) override {
        if (line.size() > 65536) {
            std::abort();
        }
        return Add("H" + std::string(line));
    }
    bool HeaderEnd(const kel::ResponseHead& h) override {
        return Add("E" + std::to_string(h.StatusCode) + "/" + std::to_string(static_cast<int>(h.Body)));
    }
    bool Body(std::string_view piece) override {
        if (!LastBody) {
            Text += "\nB";
        }
        LastBody = true;
        Text.append(piece);
        return true;
    }
    bool BodyEnd() override { return Add("D"); }

private:
    bool Add(const std::string& s) {
        LastBody = false;
        Text += "\n" + s;
        return true;
    }
};

// With seed 0 the input is fed in one piece. Otherwise each step of the generator picks a piece of
// 1 to 7 bytes. Feeding stops once the parser takes less than it was offered.
std::string Run(const uint8_t* data, size_t size, uint32_t seed) {
    kel::ParserLimits limits{64, 512, 8}; // small limits reach their edges often
    limits.MaxTrailerLine = 16;
    limits.MaxTrailerSection = 48;
    limits.MaxTrailerLines = 3;
    kel::ResponseParser p(limits);
    Transcript t;
    size_t pos = 0;
    while (pos < size) {
        size_t n = size - pos;
        if (seed != 0) {
            seed = seed * 1103515245u + 12345u;
            n = std::min<size_t>(n, 1 + (seed >> 16) % 7);
        }
        const size_t taken = p.Feed(std::string_view(reinterpret_cast<const char*>(data) + pos, n), t);
        if (taken > n) {
            std::abort();
        }
        pos += n;
        if (taken < n) {
            break;
        }
    }
    const auto end = p.Close();
    // The parser cannot report more body bytes than it was given.
    if (p.BodyBytes() > size) {
        std::abort();
    }
    // The transcript, the final state, the close result, the error text and the trailer problem
    // must all match between the two runs.
    return t.Text + "|" + std::to_string(static_cast<int>(p.GetState())) + "|" +
           std::to_string(static_cast<int>(end)) + "|" + p.ErrorText() + "|" + p.TrailerProblem();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // OR-ing in 1 keeps the seed non-zero, so the second run is always fed in pieces.
    const uint32_t seed = data[0] | 1u;
    if (Run(data + 1, size - 1, 0) != Run(data + 1, size - 1, seed)) {
        std::abort();
    }
    return 0;
}
