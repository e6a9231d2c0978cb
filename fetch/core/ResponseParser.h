#pragma once
// An incremental HTTP/1.0 and 1.1 response parser. It gives the same events, in the same order,
// however the bytes are split into pieces (body pieces aside, which it hands on as they come).
// It holds at most one header line and the parsed header fields: never the body.
//
// Where it departs from RFC 9112 and RFC 9110 on purpose (the client has always read responses
// so, and the stored documents and the order of its events rest on it):
// - A first line beginning "<HTML>" or "<!DOCTYPE" (any letter case) is a body without a header,
//   of type text/html, running until the close: the Simple-Response of RFC 1945 section 6 that
//   RFC 9112 no longer describes, as small embedded servers still send it.
// - Only "HTTP/1.0" and "HTTP/1.1" begin a status line; any other version ends the response as
//   "no status line" (RFC 9110 section 2.5 would read a higher 1.x as 1.1). A status line of
//   just the version and the code, without the blank before an empty reason, is accepted (RFC
//   9112 section 4 asks for the blank).
// - A header line without a colon is passed on as a line but gives no field, where RFC 9112
//   section 5 makes it invalid; an obsolete folded line joins the field before it with one blank
//   (RFC 9112 section 5.2), and one with no field before it is passed on and ignored.
// - An unusable or contradictory Content-Length counts as none, so the body runs until the
//   close, where RFC 9112 section 6.3 item 5 makes the response unusable.
// - A Transfer-Encoding whose last coding is not chunked leaves a Content-Length in force, where
//   RFC 9112 section 6.3 item 4 reads the body until the close.
// - A response without a length or chunked coding has no body when its status is 301, 302, 401
//   or 407, as for 1xx, 204 and 304; RFC 9112 section 6.3 item 8 would read it until the close.
// - A trailer over its own limits (ParserLimits) is dropped and the response counts as complete:
//   RFC 9110 section 6.5.1 lets a recipient discard trailer fields.
// A bare LF ends a line as CR LF does (RFC 9112 section 2.2 allows it), and interim 1xx
// responses are skipped (RFC 9110 section 15.2).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

enum class BodyKind {
    None,    // the response ends with its header
    Length,  // Content-Length bytes follow
    Chunked, // chunked coding, ended by the last chunk
    Close    // everything until the connection closes
};

struct ResponseHead {
    int Version = 0; // 10 or 11; 0 for a response without a status line
    int StatusCode = 0;
    std::string Reason;      // after the code and one blank
    std::string ContentType; // lower case, parameters included
    std::string Location;
    bool HasLength = false;
    uint64_t Length = 0;
    bool Chunked = false;
    bool ConnectionClose = false;     // a Connection or Proxy-Connection line says close
    bool ConnectionKeepAlive = false; // ... or keep-alive
    bool NoHeader = false;            // the first line began "<HTML>" or "<!DOCTYPE"
    BodyKind Body = BodyKind::None;
};

// Receives the parser's events. Each returns false to stop the parser at once.
class ResponseSink {
public:
    virtual ~ResponseSink() = default;
    // Each line of the final response's header, the status line first, without its line end.
    // Interim (1xx) responses raise nothing.
    virtual bool HeaderLine(std::string_view line) = 0;
    virtual bool HeaderEnd(const ResponseHead& head) = 0;
    virtual bool Body(std::string_view piece) = 0;
    // The declared length is reached or the last chunk is in (not raised for Close bodies).
    virtual bool BodyEnd() = 0;
};

// Reads a proxy's answer to CONNECT: its header only (the parser stops there; what follows is the
// tunnel's).
struct ConnectReplySink : ResponseSink {
    bool Ended = false;
    bool HeaderLine(std::string_view) override { return true; }
    bool HeaderEnd(const ResponseHead&) override {
        Ended = true;
        return false;
    }
    bool Body(std::string_view) override { return false; }
    bool BodyEnd() override { return false; }
};

struct ParserLimits {
    size_t MaxLine = 65536;      // bytes of one line before its LF (CR included)
    size_t MaxSection = 1 << 20; // bytes of the header section, line ends included
    int MaxLines = 1000;         // lines of the header section
    // The trailer after the last chunk has limits of its own: the body is whole by then, so a
    // trailer over them is dropped and the response counts as complete.
    size_t MaxTrailerLine = 8192;
    size_t MaxTrailerSection = 65536;
    int MaxTrailerLines = 100;
};

class ResponseParser {
public:
    enum class State {
        FirstLine,
        StatusLine,
        Header,
        Body,
        ChunkSize,
        ChunkData,
        ChunkEnd,
        Trailer,
        Complete,
        NotHttp,
        Failed
    };
    enum class Error { None, LineTooLong, HeaderTooLarge, TooManyLines, BadChunk };
    // What the end of the input means.
    enum class End {
        Nothing,  // not a byte arrived
        NotHttp,  // the first line is no HTTP/1.0 or 1.1 status line
        InHeader, // closed after part of the header
        Complete, // the response is whole (a Close body ends here)
        CutShort, // the body ended before its declared length or its last chunk
        Failed    // the parser had already failed
    };

    explicit ResponseParser(ParserLimits limits = {}) : Limits(limits) {}

    // Takes bytes until the response is complete, fails or is no HTTP, or the sink says stop;
    // returns how many it took. Bytes after a complete response are not taken.
    size_t Feed(std::string_view data, ResponseSink& sink);
    // The connection has closed.
    End Close();

    State GetState() const { return St; }
    Error GetError() const { return Err; }
    std::string ErrorText() const;
    // Why the trailer was dropped (over its limits, or cut by the close), "" when it was not.
    // The response is complete all the same; the connection cannot be used again.
    const std::string& TrailerProblem() const { return TrailerNote; }
    const ResponseHead& Head() const { return H; }
    uint64_t BodyBytes() const { return BodyCount; }
    bool AnyByte() const { return Started; }

private:
    enum class LineResult { Line, More, Failed };
    enum class LineKind { Header, Chunk, Trailer };
    LineResult ReadLine(const char*& p, const char* end, LineKind kind);
    LineResult LineDone(LineKind kind);
    LineResult Over(LineKind kind, Error e);
    void Fail(Error e);
    bool FirstLineStep(const char*& p, const char* end, ResponseSink& sink);
    bool HeaderLineDone(ResponseSink& sink);
    bool FinishHeader(ResponseSink& sink);
    void Interpret();

    ParserLimits Limits;
    State St = State::FirstLine;
    Error Err = Error::None;
    ResponseHead H;
    bool Started = false;
    bool Interim = false; // the header being read belongs to a 1xx response
    std::string Line;     // the line being collected
    size_t SectionBytes = 0;
    int SectionLines = 0;
    size_t TrailerBytes = 0;
    int TrailerLines = 0;
    std::string TrailerNote;
    uint64_t Remaining = 0; // body or chunk bytes still to come
    uint64_t BodyCount = 0;
    std::vector<std::pair<std::string, std::string>> Fields; // name (lower case), value
};

} // namespace kel
