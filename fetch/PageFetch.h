#pragma once
// The page fetch of one check: copies the request panel into the client, performs one GET,
// logs the exchange, stores the body in the working directory, shows it in the document view
// and hands it to the evaluation. Also the handlers of the client's events.

#include "common/FormView.h"
#include "fetch/HttpCli.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace kel {

class PageFetch {
public:
    // Connects the client's events to the handlers below.
    PageFetch(FormView& view, HttpCli& client);
    ~PageFetch();

    // The evaluation, and the report of a failed request; set by the window.
    std::function<void()> QaxProcessSuccessfulRequest;
    std::function<void()> QaxProcessFailedRequest;

    // Name of the file holding the latest response body; empty until the first body.
    std::string DocFileName;
    // The folder document files live in: the process's working directory unless a test sets it.
    std::filesystem::path WorkDir = ".";

    // One fetch. Platform errors (a refused HTTP version, a date-time that does not convert,
    // a stored document that cannot be opened) leave it as PlatformError.
    void GetHTML();

    // The program is closing: a fetch that waits ends at once.
    void ProgramClosing();

    void HttpCli1Command(std::string& s);
    void HttpCli1HeaderData();
    void HttpCli1Cookie(const std::string& data, bool& accept);
    void HttpCli1DocBegin();
    void HttpCli1DocEnd();
    void HttpCli1LocationChange();
    void HttpCli1RequestDone(int rqType, uint16_t errCode);

private:
    FormView& View;
    HttpCli& Client;
    std::unique_ptr<std::ofstream> DocStream;
};

} // namespace kel
