#pragma once
// The page fetch of one check: copies the request panel into its request, performs one GET,
// logs the exchange, stores the body in the working directory, shows it in the document view
// and hands it to the evaluation. Also the handlers of the client's events.

#include "fetch/HttpCli.h"
#include "fetch/core/Url.h" // MaskUrlPassword, used for every address the log shows
#include "form/FormView.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace kel {

// The file name the body is stored under when the document name cannot be used.
inline constexpr const char* DefaultDocFileName = "Gorvel.htm";

// Why a document name may not be created in the working directory as it stands, or "" when it
// may: a name read as a path, one made of dots only or starting with a dot (hidden files such
// as shell start-up files), one with control characters, or the name of one of the program's
// own files (common/FileNames.h). Whatever a server sends, the body lands in the folder as a plain file.
std::string DocNameProblem(std::string_view name);

// How the latest GetHTML ended.
enum class FetchResult {
    Fetched, // the GET returned: the page was shown and handed to the evaluation
    Failed,  // the GET failed, or an error ended the fetch before the GET returned
    Refused, // another fetch was waiting for its page: nothing was requested
};

class PageFetch : public HttpCliEvents {
public:
    // Sets itself as the client's event handlers, and clears them again when it goes.
    PageFetch(FormView& view, HttpCli& client);
    ~PageFetch() override;
    PageFetch(const PageFetch&) = delete;
    PageFetch& operator=(const PageFetch&) = delete;

    // The evaluation, and the report of a failed request; set by the window.
    std::function<void()> QaxProcessSuccessfulRequest;
    std::function<void()> QaxProcessFailedRequest;
    // The application's error handling, for an exception from the request-done handler once the
    // GET has ended; set by the window. Unset: only the client's trace notes it.
    std::function<void(const std::exception& error)> HandlerError;

    // The request of the next fetch: the request panel's fields are copied in as the fetch starts;
    // the rest (trust, time-out) stays as the window or a test set it.
    HttpRequest Request;

    // Name of the file holding the latest response body; empty until the first body.
    std::string DocFileName;
    FetchResult LastResult = FetchResult::Failed;
    // The folder document files live in: the process's working directory unless a test sets it.
    std::filesystem::path WorkDir = ".";
    // Writes the document's bytes: ::write unless a test hands a disk of its own (one that fills
    // up, say). Same contract as ::write: bytes written, or -1 with errno set.
    std::function<ssize_t(int fd, const char* data, size_t size)> DocWrite;
    // The longest stretch, in ms, for which reading a stored page back keeps the window's events
    // waiting (a page's wanted lines may lie behind a line of gigabytes).
    int64_t ReadSliceMs = 10;

    // One fetch. Platform errors (a refused HTTP version, a date-time that does not convert,
    // a stored document that cannot be opened) leave it as PlatformError.
    // A fetch started while another one waits (for its GET, until the GET has returned, or while
    // the stored page is being read back) leaves the views, the request's settings and the
    // request under way alone: it logs the proxy line and the three failure lines of the refused
    // GET, and evaluates nothing.
    void GetHTML();

    // The program is closing: a fetch that waits ends at once.
    void ProgramClosing();

    // Whether a document file is open for the body of the request under way.
    bool DocumentOpen() const { return DocStream != nullptr; }

    // The client's events, handed to the handlers above.
    void OnCommand(std::string& line) override;
    void OnCookie(const std::string& data) override;
    std::ostream* OnDocBegin() override;
    void OnDocEnd() override;
    // Why the document file does not hold the body whole: "Disk full while storing the page",
    // or "Cannot store the page: " and the system's text; "" while it does.
    std::string OnDocStoreProblem() override;
    void OnLocationChange() override;
    void OnRequestDone(int rqType, uint16_t errCode) override;
    void OnHandlerError(const std::exception& error) override;
    // The trust line of an https request goes to the display log.
    void OnTlsTrust(const std::string& line) override;
    // So does the note that a login was held back.
    void OnLoginNote(const std::string& line) override;

private:
    class DocWriter;

    // The document of a response begins: its name in the log, its file created.
    void BeginDocument();

    // Creates WorkDir/name for writing, never through a symbolic link; "" or the reason it failed.
    std::string CreateDocFile(const std::string& name);
    // Steps 7 to 10 of a fetch whose GET returned.
    void ShowAndEvaluate(const HttpResult& result);
    // Reads the stored page back as the document view keeps it; false (errno in err) on a read
    // error.
    bool ReadExcerpt(int fd, uint64_t pageBytes, PageExcerpt& page, int& err);

    FormView& View;
    HttpCli& Client;
    std::unique_ptr<DocWriter> DocStream;
    std::string StoreProblem; // the document of the request under way could not be stored
    bool Waiting = false; // Get has not returned yet (its request may have ended already)
    bool Reading = false; // the stored page is being read back, with the window's events handled
    bool Closing = false;
};

} // namespace kel
