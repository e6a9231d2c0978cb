// GetHTML and the client's event handlers, driven against scripted servers on 127.0.0.1: the
// display log line by line, the stored document, the document view and the hand-over to the
// evaluation.
#include "check/PageFetch.h"

#include "form/Seams.h"
#include "common/Text.h"
#include "testsupport/Fakes.h"
#include "testsupport/net/CannedServer.h"
#include "testsupport/net/FunctionEvents.h"
#include "testsupport/net/TableResolver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

namespace kel {
namespace {

using test::CannedReply;
using test::CannedServer;
using test::HttpResponse;

const std::string AcceptLine = "cmd> Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";

std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// Lets the event loop run until pred holds (bounded, so a fault fails instead of hanging).
bool PumpUntil(const std::function<bool()>& pred) {
    QDeadlineTimer deadline(5000);
    while (!pred()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Lets queued notices arrive, for checks that something did not happen.
void PumpAWhile() {
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

class PageFetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Work.isValid());
        Dir = Work.path().toStdString();
        Fetch.WorkDir = Dir;
        Fetch.QaxProcessSuccessfulRequest = [this] { Evaluated.push_back(View.DocumentText()); };
        Fetch.QaxProcessFailedRequest = [this] { ++FailedReports; };
        View.SetText(Ctl::URLEdit, Server.Url("/harvest.htm"));
        View.SetText(Ctl::ProxyHostEdit, "");
        View.SetText(Ctl::ProxyPortEdit, "80");
        View.SetText(Ctl::DateTimeEdit, "");
        View.SetItemIndex(Ctl::HttpVersionComboBox, 0);
        View.SetChecked(Ctl::DisplayHeaderCheckBox, false);
    }

    const std::vector<std::string>& Lines() const { return View.DisplayLines; }
    bool HasLine(const std::string& line) const {
        return std::find(Lines().begin(), Lines().end(), line) != Lines().end();
    }
    // Position of the first line that begins with prefix, or -1.
    int IndexOf(const std::string& prefix) const {
        for (size_t i = 0; i < Lines().size(); ++i) {
            if (Lines()[i].rfind(prefix, 0) == 0) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    bool WaitForRequestDone() {
        return PumpUntil([this] { return IndexOf("RequestDone") >= 0; });
    }
    std::vector<std::string> CmdLines(const std::string& target, const std::string& ver,
                                      const std::string& host) const {
        return {"cmd> GET " + target + " HTTP/" + ver,
                AcceptLine,
                "cmd> Connection: Keep-Alive",
                "cmd> Accept-Language: en, fr",
                "cmd> User-Agent: Mozilla/3.0 (compatible)",
                "cmd> Host: " + host,
                "cmd> "};
    }

    QTemporaryDir Work;
    std::filesystem::path Dir;
    test::FakeFormView View;
    test::TableResolver Names;
    HttpCli Client{Names};
    PageFetch Fetch{View, Client};
    CannedServer Server;
    std::vector<std::string> Evaluated; // the document view at each evaluation
    int FailedReports = 0;
};

// Would catch a wrong order or text of the failure lines, or a request-done line logged before
// them, when the address is empty.
TEST_F(PageFetchTest, EmptyAddressFailsBeforeAnyTraffic) {
    View.SetText(Ctl::URLEdit, "");
    Fetch.GetHTML();
    const std::vector<std::string> during = {"Not using proxy", "GET Failed !", "StatusCode   = 404",
                                             "ReasonPhrase = DNS lookup: invalid host name."};
    EXPECT_EQ(during, Lines());
    ASSERT_TRUE(WaitForRequestDone());
    std::vector<std::string> after = during;
    after.push_back("RequestDone, no error. Status =404");
    EXPECT_EQ(after, Lines());
    EXPECT_EQ(0, FailedReports);
    EXPECT_TRUE(Evaluated.empty());
    EXPECT_EQ("", View.DocumentText());
    EXPECT_EQ(0, Server.Connections());
}

struct MainPathCase {
    const char* Name;
    bool DisplayHeader;
    int VersionIndex;
    const char* Version;
};

class PageFetchMainPath : public PageFetchTest, public ::testing::WithParamInterface<MainPathCase> {};

// Would catch any missing, extra or misordered line of an ordinary check, a header shown when
// not asked for, a document not stored or not shown, or an evaluation run twice.
TEST_P(PageFetchMainPath, LogsStoresShowsAndEvaluatesOnce) {
    const MainPathCase& c = GetParam();
    const std::string body = "<html>\r\nTture0 21.5\r\nOnOff0 17\r\n</html>\r\n";
    Server.Add(HttpResponse("200 OK", body));
    View.SetChecked(Ctl::DisplayHeaderCheckBox, c.DisplayHeader);
    View.SetItemIndex(Ctl::HttpVersionComboBox, c.VersionIndex);
    View.AddDisplayLine("from the previous check");
    View.LoadDocument(ExcerptOfPage("previous document"));

    Fetch.GetHTML();

    const std::string url = Server.Url("/harvest.htm");
    std::vector<std::string> expected = {"Not using proxy"};
    for (const std::string& l : CmdLines("/harvest.htm", c.Version, Server.HostPort())) {
        expected.push_back(l);
    }
    expected.push_back("text/html => harvest.htm");
    expected.push_back("Location = " + url);
    expected.push_back("URL = " + url);
    expected.push_back("Document = harvest.htm");
    expected.push_back("RequestDone, no error. Status =200");
    expected.push_back("StatusCode = 200");
    if (c.DisplayHeader) {
        expected.push_back("hdr>HTTP/1.1 200 OK");
        expected.push_back("hdr>Content-Type: text/html");
        expected.push_back("hdr>Content-Length: " + std::to_string(body.size()));
    }
    EXPECT_EQ(expected, Lines());
    EXPECT_EQ(body, View.DocumentText());
    EXPECT_EQ(std::vector<std::string>{body}, Evaluated);
    EXPECT_EQ("harvest.htm", Fetch.DocFileName);
    EXPECT_EQ(body, ReadFile(Dir / "harvest.htm"));
    EXPECT_FALSE(Fetch.DocumentOpen());
    ASSERT_EQ(1, Server.Connections());
    EXPECT_EQ(std::string::npos, Server.Requests()[0].find("If-Modified-Since"));
    PumpAWhile();
    EXPECT_EQ(0, FailedReports);
}

INSTANTIATE_TEST_SUITE_P(Cases, PageFetchMainPath,
                         ::testing::Values(MainPathCase{"HeaderHidden_Http10", false, 0, "1.0"},
                                           MainPathCase{"HeaderShown_Http11", true, 1, "1.1"}),
                         [](const auto& p) { return std::string(p.param.Name); });

struct NameCase {
    const char* Name;
    std::string Path;
    std::string ContentType;
    std::string Stored;
};

// Would catch a wrong document name, a wrong extension rule (exact content type only), or a
// non-text document loaded as text instead of described by its two lines.
TEST_F(PageFetchTest, DocumentNamesFollowPathAndContentType) {
    const NameCase cases[] = {
        {"root", "/", "text/html", "document.htm"},
        {"no path", "", "text/html", "document.htm"},
        {"folder", "/dir/", "text/html", "document.htm"},
        {"query, exact html", "/dir/status?x=1", "text/html", "status.htm"},
        {"query, html with charset", "/dir/status?x=1", "text/html; charset=utf-8", "status"},
        {"exe as html", "/run.exe", "text/html", "run.htm"},
        {"exe as plain text", "/run.exe", "text/plain", "run.exe"},
        {"png as gif", "/pic.png", "image/gif", "pic.gif"},
        {"no extension as jpeg", "/pic", "image/jpeg", "pic.jpg"},
        {"bmp", "/a.b.c", "image/bmp", "a.b.bmp"},
        {"gif with parameter", "/pic.png", "image/gif; x=1", "pic.png"},
        {"no content type", "/data.bin", "", "data.bin"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.Name);
        CannedServer server;
        const std::string body = "body of " + c.Path;
        server.Add(HttpResponse("200 OK", body, {}, c.ContentType));
        View.SetText(Ctl::URLEdit, server.Url(c.Path));
        Evaluated.clear();

        Fetch.GetHTML();

        EXPECT_EQ(c.Stored, Fetch.DocFileName);
        EXPECT_EQ(body, ReadFile(Dir / c.Stored));
        if (c.ContentType.rfind("text/", 0) == 0) {
            EXPECT_EQ(body, View.DocumentText());
        } else {
            EXPECT_EQ("Content type is " + c.ContentType + "\r\nDocument stored in '" + c.Stored +
                          "' Size=" + std::to_string(body.size()) + "\r\n",
                      View.DocumentText());
        }
        EXPECT_EQ(std::vector<std::string>{View.DocumentText()}, Evaluated);
    }
}

// Would catch a document view that is not cut at the first NUL, or a file that is.
TEST_F(PageFetchTest, TextWithNulIsShownUpToIt) {
    const std::string body("abc\0def\r\n", 9);
    Server.Add(HttpResponse("200 OK", body, {}, "text/plain"));
    Fetch.GetHTML();
    EXPECT_EQ("abc", View.DocumentText());
    EXPECT_EQ(body, ReadFile(Dir / "harvest.htm"));
    EXPECT_EQ(std::vector<std::string>{"abc"}, Evaluated);
}

// Would catch a 304 evaluated without any document, a later 304 that does not reopen the
// previous file, or a conditional request without its date line.
TEST_F(PageFetchTest, NotModifiedFirstAndLaterInTheRun) {
    Server.Add(HttpResponse("304 Not Modified", "", {}, ""));
    const std::string page = "<html>page</html>";
    Server.Add(HttpResponse("200 OK", page));
    Server.Add(HttpResponse("304 Not Modified", "", {}, ""));
    View.SetText(Ctl::DateTimeEdit, "2026-12-14 10:30:00");

    Fetch.GetHTML();
    EXPECT_TRUE(HasLine("StatusCode = 304"));
    EXPECT_EQ("*** NO DOCUMENT FILE NAME ***\r\n", View.DocumentText());
    EXPECT_TRUE(Evaluated.empty());
    ASSERT_EQ(1, Server.Connections());
    EXPECT_NE(std::string::npos,
              Server.Requests()[0].find("\r\nIf-Modified-Since: Mon, 14 Dec 2026 10:30:00 GMT\r\n"));

    View.SetText(Ctl::DateTimeEdit, "");
    Fetch.GetHTML();
    EXPECT_EQ(page, View.DocumentText());

    View.SetText(Ctl::DateTimeEdit, "2026-12-14");
    Fetch.GetHTML();
    EXPECT_EQ(-1, IndexOf("Document = ")); // no body this time
    const std::string twoLines =
        "Content type is \r\nDocument stored in 'harvest.htm' Size=" + std::to_string(page.size()) + "\r\n";
    EXPECT_EQ(twoLines, View.DocumentText());
    EXPECT_EQ((std::vector<std::string>{page, twoLines}), Evaluated);
    ASSERT_EQ(3, Server.Connections());
    EXPECT_NE(std::string::npos,
              Server.Requests()[2].find("\r\nIf-Modified-Since: Mon, 14 Dec 2026 00:00:00 GMT\r\n"));
}

// Would catch an error page that is evaluated, not stored, or logged in the wrong order, and
// header lines shown for a failed GET.
TEST_F(PageFetchTest, ErrorStatusStoresThePageButEvaluatesNothing) {
    const std::string page = "<html>no such page</html>";
    Server.Add(HttpResponse("404 Not Found", page));
    View.SetText(Ctl::URLEdit, Server.Url("/missing.htm"));
    View.SetChecked(Ctl::DisplayHeaderCheckBox, true);

    Fetch.GetHTML();

    const int docBegin = IndexOf("Document = missing.htm");
    const int done = IndexOf("RequestDone, no error. Status =404");
    const int failed = IndexOf("GET Failed !");
    ASSERT_GE(docBegin, 0);
    ASSERT_GE(done, 0);
    EXPECT_LT(docBegin, done);
    EXPECT_EQ(done + 1, failed);
    ASSERT_EQ(failed + 3, static_cast<int>(Lines().size()));
    EXPECT_EQ("StatusCode   = 404", Lines()[failed + 1]);
    EXPECT_EQ("ReasonPhrase = Not Found", Lines()[failed + 2]);
    EXPECT_EQ(-1, IndexOf("hdr>"));
    EXPECT_EQ("missing.htm", Fetch.DocFileName);
    EXPECT_EQ(page, ReadFile(Dir / "missing.htm"));
    EXPECT_EQ("", View.DocumentText());
    EXPECT_TRUE(Evaluated.empty());
    EXPECT_EQ(0, FailedReports);
}

// Would catch a time-out that is not reported as a failed request after the fetch, or a
// request-done line logged inside it.
TEST_F(PageFetchTest, SilentServerTimesOut) {
    Server.Add(CannedReply::Hang());
    Fetch.Request.Timeout = 1;

    Fetch.GetHTML();

    ASSERT_GE(static_cast<int>(Lines().size()), 3);
    const std::vector<std::string> tail(Lines().end() - 3, Lines().end());
    EXPECT_EQ((std::vector<std::string>{"GET Failed !", "StatusCode   = 404",
                                        "ReasonPhrase = Request aborted on timeout"}),
              tail);
    EXPECT_EQ(-1, IndexOf("RequestDone"));
    EXPECT_EQ(0, FailedReports);
    ASSERT_TRUE(WaitForRequestDone());
    EXPECT_EQ("RequestDone Error = 8. Status = 404", Lines().back());
    EXPECT_EQ(1, FailedReports);
    EXPECT_TRUE(Evaluated.empty());
}

// Would catch a body cut short by the server being evaluated as a whole page, or its
// document file left open. (The client fails such a GET with error code 2.)
TEST_F(PageFetchTest, BodyCutShortIsKeptButNotEvaluated) {
    Server.Add("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100\r\n\r\nfirst half");
    Fetch.GetHTML();
    const int done = IndexOf("RequestDone Error = 2. Status = 200");
    ASSERT_GE(done, 0);
    ASSERT_EQ(done + 4, static_cast<int>(Lines().size()));
    EXPECT_EQ("GET Failed !", Lines()[done + 1]);
    EXPECT_EQ("StatusCode   = 200", Lines()[done + 2]);
    EXPECT_EQ("ReasonPhrase = Document cut short: connection closed after 10 of 100 bytes",
              Lines()[done + 3]);
    EXPECT_EQ("first half", ReadFile(Dir / "harvest.htm"));
    EXPECT_FALSE(Fetch.DocumentOpen());
    EXPECT_EQ(1, FailedReports);
    EXPECT_TRUE(Evaluated.empty());
}

// Would catch a server that closes without answering being treated as a failure, or the
// previous document not being evaluated again (and "no document" when there is none yet).
TEST_F(PageFetchTest, ClosedWithoutAnswerReusesThePreviousDocument) {
    Server.Add(CannedReply::CloseWithoutAnswer());
    const std::string page = "<html>earlier</html>";
    Server.Add(HttpResponse("200 OK", page));
    Server.Add(CannedReply::CloseWithoutAnswer());

    Fetch.GetHTML();
    EXPECT_TRUE(HasLine("StatusCode = 0"));
    EXPECT_EQ(-1, IndexOf("GET Failed !"));
    EXPECT_EQ("*** NO DOCUMENT FILE NAME ***\r\n", View.DocumentText());
    EXPECT_TRUE(Evaluated.empty());

    Fetch.GetHTML();
    ASSERT_EQ(std::vector<std::string>{page}, Evaluated);

    Fetch.GetHTML();
    const int done = IndexOf("RequestDone");
    ASSERT_GE(done, 0);
    EXPECT_LT(done, IndexOf("StatusCode = 0"));
    const std::string twoLines =
        "Content type is \r\nDocument stored in 'harvest.htm' Size=" + std::to_string(page.size()) + "\r\n";
    EXPECT_EQ(twoLines, View.DocumentText());
    EXPECT_EQ((std::vector<std::string>{page, twoLines}), Evaluated);
    EXPECT_EQ(page, ReadFile(Dir / "harvest.htm"));
}

// Would catch a refused connection logged in the wrong order, without its socket error code,
// or not reported as a failed request.
TEST_F(PageFetchTest, RefusedConnection) {
    Server.StopListening();
    Fetch.GetHTML();

    const int done = IndexOf("RequestDone Error = ");
    ASSERT_GE(done, 0);
    const std::string& doneLine = Lines()[done];
    const std::string suffix = ". Status = 404";
    ASSERT_GT(doneLine.size(), suffix.size());
    EXPECT_EQ(suffix, doneLine.substr(doneLine.size() - suffix.size()));
    const std::string code = doneLine.substr(20, doneLine.size() - 20 - suffix.size());
    EXPECT_NE("0", code);
    ASSERT_EQ(done + 4, static_cast<int>(Lines().size()));
    EXPECT_EQ("GET Failed !", Lines()[done + 1]);
    EXPECT_EQ("StatusCode   = 404", Lines()[done + 2]);
    const std::string& reason = Lines()[done + 3];
    const std::string ending = " (Error #" + code + ")";
    ASSERT_GT(reason.size(), ending.size());
    EXPECT_EQ(ending, reason.substr(reason.size() - ending.size()));
    EXPECT_EQ(1, FailedReports);
    EXPECT_TRUE(Evaluated.empty());
}

// Would catch an address of another scheme being fetched (or the wrong failure) instead of
// refused as not implemented.
TEST_F(PageFetchTest, OtherSchemesAreNotImplemented) {
    View.SetText(Ctl::URLEdit, "ftp://127.0.0.1:" + std::to_string(Server.Port()) + "/harvest.htm");
    Fetch.GetHTML();
    ASSERT_GE(static_cast<int>(Lines().size()), 3);
    const std::vector<std::string> tail(Lines().end() - 3, Lines().end());
    EXPECT_EQ((std::vector<std::string>{"GET Failed !", "StatusCode   = 501",
                                        "ReasonPhrase = Protocol \"ftp\" not implemented"}),
              tail);
    EXPECT_EQ(0, Server.Connections());
    EXPECT_TRUE(Evaluated.empty());
}

// Would catch a cookie line missing, misquoted or after the document lines, and a cookie
// sent back on the next request.
TEST_F(PageFetchTest, CookiesAreLoggedAndNeverSent) {
    Server.Add(HttpResponse("200 OK", "<html></html>", {"Set-Cookie: a=1; Path=/", "Set-Cookie:   b=2"}));
    Server.Add(HttpResponse("200 OK", "<html></html>"));
    Fetch.GetHTML();
    const int first = IndexOf("Cookie: ");
    ASSERT_GE(first, 0);
    EXPECT_EQ("Cookie: \"a=1; Path=/\"", Lines()[first]);
    EXPECT_EQ("Cookie: \"b=2\"", Lines()[first + 1]);
    EXPECT_LT(first + 1, IndexOf("text/html => "));

    Fetch.GetHTML();
    ASSERT_EQ(2, Server.Connections());
    EXPECT_EQ(std::string::npos, Server.Requests()[1].find("Cookie"));
}

struct BadSettingCase {
    const char* Name;
    int VersionIndex;
    std::string DateTime;
    std::string Message;
};

// Would catch a refused setting that still logs, requests, or leaves the views as they were.
TEST_F(PageFetchTest, RefusedSettingsStopBeforeAnyRequest) {
    const BadSettingCase cases[] = {
        {"no HTTP version", -1, "", "Insupported HTTP version"},
        {"date-time not a date", 0, "yesterday", "'yesterday' is not a valid date and time"},
        {"date-time of blanks", 0, " ", "' ' is not a valid date and time"},
        {"no real day", 0, "2026-02-30", "'2026-02-30' is not a valid date and time"},
    };
    for (const BadSettingCase& c : cases) {
        SCOPED_TRACE(c.Name);
        View.SetItemIndex(Ctl::HttpVersionComboBox, c.VersionIndex);
        View.SetText(Ctl::DateTimeEdit, c.DateTime);
        View.AddDisplayLine("earlier line");
        View.LoadDocument(ExcerptOfPage("earlier document"));
        try {
            Fetch.GetHTML();
            ADD_FAILURE() << "no error";
        } catch (const PlatformError& e) {
            EXPECT_EQ(c.Message, e.what());
        }
        PumpAWhile();
        EXPECT_TRUE(Lines().empty());
        EXPECT_EQ("", View.DocumentText());
    }
    EXPECT_EQ(0, Server.Connections());
    EXPECT_TRUE(Evaluated.empty());
}

// Would catch a proxy line that differs from what was typed, a request to the page's host
// instead of the proxy, or a relative request line through a proxy.
TEST_F(PageFetchTest, ThroughAProxy) {
    CannedServer proxy;
    proxy.Add(HttpResponse("200 OK", "<html>via proxy</html>"));
    View.SetText(Ctl::URLEdit, "http://harvest.invalid:8060/dir/harvest.htm");
    View.SetText(Ctl::ProxyHostEdit, "127.0.0.1");
    View.SetText(Ctl::ProxyPortEdit, std::to_string(proxy.Port()));

    Fetch.GetHTML();

    ASSERT_FALSE(Lines().empty());
    EXPECT_EQ("Using proxy '127.0.0.1:" + std::to_string(proxy.Port()) + "'", Lines()[0]);
    EXPECT_EQ("cmd> GET http://harvest.invalid:8060/dir/harvest.htm HTTP/1.0", Lines()[1]);
    EXPECT_TRUE(HasLine("cmd> Host: harvest.invalid:8060"));
    EXPECT_EQ(std::vector<std::string>{"<html>via proxy</html>"}, Evaluated);
    ASSERT_EQ(1, proxy.Connections());
    EXPECT_EQ(0,
              proxy.Requests()[0].rfind("GET http://harvest.invalid:8060/dir/harvest.htm HTTP/1.0\r\n", 0));
    EXPECT_EQ(std::count(Names.Asked.begin(), Names.Asked.end(), "harvest.invalid"), 0);
}

// Would catch a document name that cannot be created losing the body instead of falling back
// to the default file.
TEST_F(PageFetchTest, UncreatableNameFallsBackToDefault) {
    std::filesystem::create_directory(Dir / "harvest.htm");
    const std::string page = "<html>kept</html>";
    Server.Add(HttpResponse("200 OK", page));

    Fetch.GetHTML();

    const int err = IndexOf("Error opening file: ");
    ASSERT_GE(err, 0);
    EXPECT_EQ("Error opening file: Is a directory", Lines()[err]);
    EXPECT_EQ("Using default file name: Gorvel.htm", Lines()[err + 1]);
    EXPECT_EQ("Gorvel.htm", Fetch.DocFileName);
    EXPECT_EQ(page, ReadFile(Dir / "Gorvel.htm"));
    EXPECT_EQ(std::vector<std::string>{page}, Evaluated);
}

// Would catch a stale document evaluated as new when even the default file cannot be created.
TEST_F(PageFetchTest, NoFileAtAllStoresNothingAndEvaluatesNothing) {
    WriteFile(Dir / "earlier.htm", "<html>earlier</html>");
    Fetch.DocFileName = "earlier.htm";
    std::filesystem::create_directory(Dir / "harvest.htm");
    std::filesystem::create_directory(Dir / "Gorvel.htm");
    Server.Add(HttpResponse("200 OK", "<html>new</html>"));

    Fetch.GetHTML();

    const int err = IndexOf("Error opening file: ");
    ASSERT_GE(err, 0);
    const std::vector<std::string> lines(Lines().begin() + err, Lines().begin() + err + 3);
    EXPECT_EQ(
        (std::vector<std::string>{"Error opening file: Is a directory", "Using default file name: Gorvel.htm",
                                  "Error opening file: Is a directory"}),
        lines);
    EXPECT_TRUE(HasLine("StatusCode = 200"));
    EXPECT_EQ("", Fetch.DocFileName);
    EXPECT_EQ("*** NO DOCUMENT FILE NAME ***\r\n", View.DocumentText());
    EXPECT_TRUE(Evaluated.empty());
}

struct UnsafeCase {
    const char* Name;
    std::string Path;
    std::string Reason;
};

// Would catch a document that could not be written whole (a full disk) being evaluated as
// the page, or its GET reported as a success ("RequestDone, no error").
TEST_F(PageFetchTest, WriteFailureStoresNoDocument) {
    const std::string body(200000, 'x');
    Server.Add(HttpResponse("200 OK", body));
    // A file size limit stands in for a full disk; the signal it raises is ignored so that the
    // write fails instead.
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    rlimit small = old;
    small.rlim_cur = 1000;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    Fetch.GetHTML();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);

    const int err = IndexOf("Error writing file: ");
    ASSERT_GE(err, 0);
    EXPECT_EQ("Error writing file: File too large", Lines()[err]);
    EXPECT_TRUE(HasLine("GET Failed !"));
    EXPECT_TRUE(HasLine("ReasonPhrase = Cannot store the page: File too large"));
    EXPECT_FALSE(HasLine("StatusCode = 200"));
    EXPECT_EQ(FetchResult::Failed, Fetch.LastResult);
    EXPECT_EQ("", Fetch.DocFileName);
    EXPECT_EQ("", View.DocumentText());
    EXPECT_TRUE(Evaluated.empty());
    EXPECT_FALSE(std::filesystem::exists(Dir / "harvest.htm")) << "the part stored is left on the full disk";
}

// Would catch a server-chosen name that writes outside the working folder, over the settings
// file or through a planted link.
TEST_F(PageFetchTest, UnsafeNamesAreNeverUsed) {
    const std::string settings = "[Data]\r\nURL=http://127.0.0.1/\r\n";
    WriteFile(Dir / "Wy3ini.txt", settings);
    QTemporaryDir outside;
    const std::filesystem::path target = outside.path().toStdString() + "/target.htm";
    WriteFile(target, "untouched");
    std::filesystem::create_symlink(target, Dir / "linked.htm");

    const UnsafeCase cases[] = {
        {"two dots", "/x/..", "Document name refused (it is made of dots only)"},
        {"backslashes", "/a\\..\\b.htm", "Document name refused (it would be read as a path)"},
        {"settings file", "/Wy3ini.txt", "Document name refused (it is the settings file's name)"},
        {"settings file upper case", "/WY3INI.TXT", "Document name refused (it is the settings file's name)"},
        {"planted link", "/linked.htm", "Too many levels of symbolic links"},
    };
    for (const UnsafeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        CannedServer server;
        const std::string page = "<html>" + std::string(c.Name) + "</html>";
        server.Add(HttpResponse("200 OK", page));
        View.SetText(Ctl::URLEdit, server.Url(c.Path));

        Fetch.GetHTML();

        const int err = IndexOf("Error opening file: ");
        ASSERT_GE(err, 0);
        EXPECT_EQ("Error opening file: " + c.Reason, Lines()[err]);
        EXPECT_EQ("Using default file name: Gorvel.htm", Lines()[err + 1]);
        EXPECT_EQ("Gorvel.htm", Fetch.DocFileName);
        EXPECT_EQ(page, ReadFile(Dir / "Gorvel.htm"));
        EXPECT_EQ(page, View.DocumentText());
    }
    EXPECT_EQ(settings, ReadFile(Dir / "Wy3ini.txt"));
    EXPECT_EQ("untouched", ReadFile(target));
    EXPECT_TRUE(std::filesystem::is_symlink(Dir / "linked.htm"));
    EXPECT_FALSE(std::filesystem::exists(Dir.parent_path() / "b.htm"));
}

// Would catch a password from the page address or a redirection shown in the display log.
TEST_F(PageFetchTest, PasswordsAreMaskedInTheLog) {
    const std::string hp = Server.HostPort();
    Server.Add(HttpResponse("302 Found", "", {"Location: http://op:hidden2@" + hp + "/next.htm"}));
    Server.Add(HttpResponse("200 OK", "<html>next</html>"));
    View.SetText(Ctl::URLEdit, "http://op:hidden1@" + hp + "/harvest.htm");

    Fetch.GetHTML();

    for (const std::string& line : Lines()) {
        SCOPED_TRACE(line);
        EXPECT_EQ(std::string::npos, line.find("hidden"));
    }
    EXPECT_TRUE(HasLine("Location changed to \"http://op:***@" + hp + "/next.htm\""));
    EXPECT_TRUE(HasLine("Location = http://op:***@" + hp + "/next.htm"));
    EXPECT_TRUE(HasLine("URL = http://op:***@" + hp + "/harvest.htm"));
    EXPECT_EQ(std::vector<std::string>{"<html>next</html>"}, Evaluated);
}

// Would catch a typed proxy password shown in the proxy line.
TEST_F(PageFetchTest, ProxyPasswordIsMaskedInTheLog) {
    View.SetText(Ctl::ProxyHostEdit, "op:hidden@127.0.0.1");
    View.SetText(Ctl::ProxyPortEdit, "3128");
    Fetch.GetHTML();
    ASSERT_FALSE(Lines().empty());
    EXPECT_EQ("Using proxy 'op:***@127.0.0.1:3128'", Lines()[0]);
    PumpAWhile();
    for (const std::string& line : Lines()) {
        SCOPED_TRACE(line);
        EXPECT_EQ(std::string::npos, line.find("hidden"));
    }
}

// Would catch a check started during a fetch that detaches or closes the document of the
// request under way, clears its log, or leads to a second evaluation.
TEST_F(PageFetchTest, CheckStartedWhileAFetchWaits) {
    std::string body;
    for (int i = 0; body.size() < 2000; ++i) {
        body += "line " + std::to_string(i) + "\r\n";
    }
    CannedReply slow = CannedReply::Raw(HttpResponse("200 OK", body));
    slow.Split = 32; // the body arrives over many turns of the event loop
    Server.Add(slow);

    bool nestedRan = false;
    size_t nestedFrom = 0;
    test::FunctionEvents events(Client, &Fetch); // the fetch's handlers, one of them wrapped
    events.DocBegin = [&] {
        std::ostream* doc = Fetch.OnDocBegin();
        QTimer::singleShot(0, [&] {
            ASSERT_TRUE(Client.Busy());
            ASSERT_TRUE(Fetch.DocumentOpen());
            nestedFrom = Lines().size();
            Fetch.GetHTML();
            nestedRan = true;
            EXPECT_TRUE(Fetch.DocumentOpen());
        });
        return doc;
    };

    Fetch.GetHTML();

    ASSERT_TRUE(nestedRan);
    ASSERT_GE(Lines().size(), nestedFrom + 4);
    const std::vector<std::string> nested(Lines().begin() + static_cast<long>(nestedFrom),
                                          Lines().begin() + static_cast<long>(nestedFrom) + 4);
    EXPECT_EQ((std::vector<std::string>{"Not using proxy", "GET Failed !", "StatusCode   = 200",
                                        "ReasonPhrase = OK"}),
              nested);
    EXPECT_EQ(1, IndexOf("cmd> GET /harvest.htm")); // the outer fetch's lines were kept
    EXPECT_EQ("StatusCode = 200", Lines().back());
    EXPECT_EQ(body, ReadFile(Dir / "harvest.htm"));
    std::string firstLines; // what the evaluation reads of a long page
    for (int i = 0; i < 31; ++i) {
        firstLines += "line " + std::to_string(i) + "\r\n";
    }
    EXPECT_EQ(std::vector<std::string>{firstLines}, Evaluated);
    EXPECT_EQ(1, Server.Connections());
}

// Would catch a check started while the stored page is still being read back (the window's
// events are handled between slices) that fetches and evaluates inside the first one.
TEST_F(PageFetchTest, CheckStartedWhileTheStoredPageIsReadBackIsRefused) {
    Fetch.ReadSliceMs = 0; // the window's events are handled after every piece read
    const std::string body = std::string(3u << 20, 'x') + "\r\nlast line\r\n";
    Server.Add(HttpResponse("200 OK", body));
    size_t nestedFrom = 0;
    bool nestedRan = false;
    test::FunctionEvents events(Client, &Fetch); // the fetch's handlers, one of them wrapped
    FetchResult nestedResult = FetchResult::Fetched;
    events.RequestDone = [&](int rqType, uint16_t errCode) {
        Fetch.OnRequestDone(rqType, errCode);
        // runs at the next turn of the event loop: inside the reading of the stored page
        QTimer::singleShot(0, [&] {
            EXPECT_FALSE(Client.Busy());
            nestedFrom = Lines().size();
            Fetch.GetHTML();
            nestedResult = Fetch.LastResult;
            nestedRan = true;
        });
    };

    Fetch.GetHTML();

    ASSERT_TRUE(nestedRan);
    // Each check reports its own fetch: the refused one, then the one that read its page.
    EXPECT_EQ(FetchResult::Refused, nestedResult);
    EXPECT_EQ(FetchResult::Fetched, Fetch.LastResult);
    ASSERT_EQ(nestedFrom + 4, Lines().size());
    EXPECT_EQ((std::vector<std::string>{"Not using proxy", "GET Failed !", "StatusCode   = 200",
                                        "ReasonPhrase = OK"}),
              std::vector<std::string>(Lines().begin() + static_cast<long>(nestedFrom), Lines().end()));
    EXPECT_EQ(1, Server.Connections());
    ASSERT_EQ(1u, Evaluated.size());
    EXPECT_EQ(std::string(MaxLineLength, 'x') + "\r\nlast line\r\n", Evaluated[0]);
    EXPECT_EQ(body.size(), std::filesystem::file_size(Dir / "harvest.htm"));
}

// Would catch a check started between the end of a request and the return of its GET (the client
// is ready again, its request-done notice still queued) that clears the log, fetches and evaluates
// a page inside the first fetch, or leaves that fetch reported as refused.
TEST_F(PageFetchTest, CheckStartedAsTheRequestEndsIsRefused) {
    Server.Add(HttpResponse("200 OK", "first\r\n"));
    Server.Add(HttpResponse("200 OK", "second\r\n")); // what a fetch inside the first would get
    bool queued = false;
    bool nestedRan = false;
    bool clientBusy = true;
    size_t nestedFrom = 0;
    FetchResult nestedResult = FetchResult::Fetched;
    test::FunctionEvents events(Client, &Fetch); // the fetch's handlers, one of them wrapped
    events.DocEnd = [&] {
        Fetch.OnDocEnd();
        if (queued) {
            return;
        }
        queued = true;
        // Queued before the request ends, so it runs ahead of the request-done notice.
        QMetaObject::invokeMethod(
            &Client,
            [&] {
                clientBusy = Client.Busy();
                nestedFrom = Lines().size();
                Fetch.GetHTML();
                nestedResult = Fetch.LastResult;
                nestedRan = true;
            },
            Qt::QueuedConnection);
    };

    Fetch.GetHTML();

    ASSERT_TRUE(nestedRan);
    EXPECT_FALSE(clientBusy); // the moment this case is about
    EXPECT_EQ(FetchResult::Refused, nestedResult);
    EXPECT_EQ(FetchResult::Fetched, Fetch.LastResult);
    ASSERT_GE(Lines().size(), nestedFrom + 4);
    EXPECT_EQ((std::vector<std::string>{"Not using proxy", "GET Failed !", "StatusCode   = 200",
                                        "ReasonPhrase = OK"}),
              std::vector<std::string>(Lines().begin() + static_cast<long>(nestedFrom),
                                       Lines().begin() + static_cast<long>(nestedFrom) + 4));
    EXPECT_EQ(1, IndexOf("cmd> GET /harvest.htm")); // the first fetch's lines were kept
    EXPECT_EQ("StatusCode = 200", Lines().back());
    EXPECT_EQ(1, Server.Connections());
    EXPECT_EQ(std::vector<std::string>{"first\r\n"}, Evaluated);
}

// Would catch program closing that leaves a fetch waiting, a document file left open, or a
// request-done notice after the close.
TEST_F(PageFetchTest, ProgramClosingEndsTheWaitAtOnce) {
    CannedReply partial =
        CannedReply::Raw("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 1000\r\n\r\npart");
    partial.CloseAfter = false;
    Server.Add(partial);
    test::FunctionEvents events(Client, &Fetch); // the fetch's handlers, one of them wrapped
    events.DocBegin = [&] {
        std::ostream* doc = Fetch.OnDocBegin();
        QTimer::singleShot(0, [&] { Fetch.ProgramClosing(); });
        return doc;
    };

    Fetch.GetHTML();

    ASSERT_GE(static_cast<int>(Lines().size()), 3);
    const std::vector<std::string> tail(Lines().end() - 3, Lines().end());
    EXPECT_EQ(
        (std::vector<std::string>{"GET Failed !", "StatusCode   = 404", "ReasonPhrase = Request aborted"}),
        tail);
    EXPECT_FALSE(Fetch.DocumentOpen());
    EXPECT_EQ("part", ReadFile(Dir / "harvest.htm"));
    PumpAWhile();
    EXPECT_EQ(-1, IndexOf("RequestDone"));
    EXPECT_EQ(0, FailedReports);
    EXPECT_TRUE(Evaluated.empty());
}

// Would catch a stored document that has gone missing being evaluated instead of reported.
TEST_F(PageFetchTest, StoredDocumentThatCannotBeOpened) {
    Server.Add(HttpResponse("200 OK", "<html>first</html>"));
    Server.Add(HttpResponse("304 Not Modified", "", {}, "text/html"));
    Fetch.GetHTML();
    ASSERT_EQ(1u, Evaluated.size());
    std::filesystem::remove(Dir / "harvest.htm");
    try {
        Fetch.GetHTML();
        ADD_FAILURE() << "no error";
    } catch (const PlatformError& e) {
        EXPECT_EQ(std::string("Cannot open file \"harvest.htm\". No such file or directory"), e.what());
    }
    EXPECT_TRUE(HasLine("StatusCode = 304"));
    EXPECT_EQ(1u, Evaluated.size());
}

// Would catch a server-chosen hidden name being created in the working folder: a redirection to
// /.bashrc, or /.profile served as an image (which would become .gif).
TEST_F(PageFetchTest, HiddenNamesFromTheServerAreRefused) {
    const struct {
        const char* Name;
        std::vector<std::string> Replies;
        std::string Hidden;
    } cases[] = {
        {"redirection to a shell start-up file",
         {HttpResponse("302 Found", "", {"Location: /.bashrc"}), HttpResponse("200 OK", "echo planted")},
         ".bashrc"},
        {"image named after a profile", {HttpResponse("200 OK", "echo planted", {}, "image/gif")}, ".gif"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        CannedServer server;
        for (const std::string& reply : c.Replies) {
            server.Add(reply);
        }
        View.SetText(Ctl::URLEdit, server.Url(c.Replies.size() == 1 ? "/.profile" : "/harvest.htm"));
        Fetch.GetHTML();

        const int err = IndexOf("Error opening file: ");
        ASSERT_GE(err, 0);
        EXPECT_EQ("Error opening file: Document name refused (it starts with a dot)", Lines()[err]);
        EXPECT_EQ("Gorvel.htm", Fetch.DocFileName);
        EXPECT_EQ("echo planted", ReadFile(Dir / "Gorvel.htm"));
        EXPECT_FALSE(std::filesystem::exists(Dir / c.Hidden));
        EXPECT_FALSE(std::filesystem::exists(Dir / ".profile"));
    }
}

// Would catch a planted FIFO that freezes the check in its open, a planted hard link that
// carries the body into a file outside the working folder, and a file the operator made
// read-only that is replaced all the same.
TEST_F(PageFetchTest, PlantedFifoOrHardLinkIsNotWrittenThrough) {
    QTemporaryDir outside(QString::fromStdString((Dir.parent_path() / "outside-XXXXXX").string()));
    ASSERT_TRUE(outside.isValid());
    const std::filesystem::path target = outside.path().toStdString() + "/target.htm";
    WriteFile(target, "untouched");
    std::error_code ec;
    std::filesystem::create_hard_link(target, Dir / "linked.htm", ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_EQ(0, ::mkfifo((Dir / "fifo.htm").c_str(), 0644));
    WriteFile(Dir / "kept.htm", "made read-only");
    ASSERT_EQ(0, ::chmod((Dir / "kept.htm").c_str(), 0444));

    const UnsafeCase cases[] = {
        {"planted FIFO", "/fifo.htm", "Not a regular file"},
        {"planted hard link", "/linked.htm", "The file has other links"},
        {"file made read-only", "/kept.htm", "Permission denied"},
    };
    for (const UnsafeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        CannedServer server;
        server.Add(HttpResponse("200 OK", "<html>body</html>"));
        View.SetText(Ctl::URLEdit, server.Url(c.Path));

        Fetch.GetHTML();

        const int err = IndexOf("Error opening file: ");
        ASSERT_GE(err, 0);
        EXPECT_EQ("Error opening file: " + c.Reason, Lines()[err]);
        EXPECT_EQ("Gorvel.htm", Fetch.DocFileName);
        EXPECT_EQ("<html>body</html>", ReadFile(Dir / "Gorvel.htm"));
        EXPECT_EQ(std::vector<std::string>{"<html>body</html>"}, std::vector<std::string>{Evaluated.back()});
    }
    EXPECT_EQ("untouched", ReadFile(target));
    EXPECT_EQ(2u, std::filesystem::hard_link_count(target));
    EXPECT_EQ(std::filesystem::file_type::fifo, std::filesystem::symlink_status(Dir / "fifo.htm").type());
    EXPECT_EQ("made read-only", ReadFile(Dir / "kept.htm"));
}

// Would catch the reading side blocking for good on a FIFO put in place of the stored document
// (a later 304 opens it again).
TEST_F(PageFetchTest, StoredDocumentReplacedByAFifoIsRefusedWithoutBlocking) {
    Server.Add(HttpResponse("200 OK", "<html>first</html>"));
    Server.Add(HttpResponse("304 Not Modified", "", {}, "text/html"));
    Fetch.GetHTML();
    ASSERT_EQ(1u, Evaluated.size());
    std::filesystem::remove(Dir / "harvest.htm");
    ASSERT_EQ(0, ::mkfifo((Dir / "harvest.htm").c_str(), 0644));
    try {
        Fetch.GetHTML();
        ADD_FAILURE() << "no error";
    } catch (const PlatformError& e) {
        EXPECT_EQ(std::string("Cannot open file \"harvest.htm\". Not a regular file"), e.what());
    }
    EXPECT_EQ(1u, Evaluated.size());
}

// Would catch a server line that becomes several display-log lines (a Location that forges
// "RequestDone, no error. Status =200", cookies of CRs) or control characters reaching the log.
TEST_F(PageFetchTest, ControlCharactersFromTheServerAreShownEscaped) {
    View.SetChecked(Ctl::DisplayHeaderCheckBox, true);
    const std::string hp = Server.HostPort();
    Server.Add("HTTP/1.1 302 Found\r\nLocation: /next\rRequestDone, no error. Status =200\r\n"
               "Content-Length: 0\r\nConnection: close\r\n\r\n");
    Server.Add(
        "HTTP/1.1 200 O\x01K\r\nContent-Type: text/ht\tml\r\nSet-Cookie: a=" + std::string(60000, '\r') +
        "b\r\nX-Escape: \x1b[2J\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc");
    Server.Add("HTTP/1.1 404 Not\rFound\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    std::vector<std::string> all;
    for (int fetch = 0; fetch < 3; ++fetch) {
        Fetch.GetHTML();
        WaitForRequestDone();
        all.insert(all.end(), Lines().begin(), Lines().end());
    }

    for (const std::string& line : all) {
        SCOPED_TRACE(line.substr(0, 80));
        EXPECT_EQ(std::string::npos, line.find_first_of(std::string("\r\n\t\x01\x1b", 5)));
    }
    auto has = [&](const std::string& line) { return std::find(all.begin(), all.end(), line) != all.end(); };
    // one request-done line per fetch: none forged
    EXPECT_EQ(3, std::count_if(all.begin(), all.end(),
                               [](const std::string& l) { return l.rfind("RequestDone", 0) == 0; }));
    EXPECT_TRUE(has("Location changed to \"http://" + hp + "/next\\rRequestDone, no error. Status =200\""));
    std::string crs; // what fits of the escaped cookie beside "a="
    for (size_t i = 0; i < (LogTextLimit - 2) / 2; ++i) {
        crs += "\\r";
    }
    EXPECT_TRUE(has("Cookie: \"a=" + crs + "... (cut; 60003 bytes in all)\""));
    EXPECT_TRUE(has("text/ht\\tml => harvest.htm"));
    EXPECT_TRUE(has("hdr>HTTP/1.1 200 O\\x01K"));
    EXPECT_TRUE(has("hdr>X-Escape: \\x1B[2J"));
    EXPECT_TRUE(has("ReasonPhrase = Not\\rFound"));
}

// Would catch a large page taken whole into the document view (the crash and the freezes in
// Qt's layout), a view that does not say the page was larger and where it is stored, or an
// evaluation that no longer finds the data lines behind a huge first line.
TEST_F(PageFetchTest, LargePageIsStoredWholeButViewedInPart) {
    std::string body(3u << 20, 'h'); // one 3 MB line before the lines the layouts read
    for (int i = 1; i < 40; ++i) {
        body += "\r\nline " + std::to_string(i);
    }
    Server.Add(HttpResponse("200 OK", body));

    Fetch.GetHTML();

    EXPECT_EQ(body.size(), std::filesystem::file_size(Dir / "harvest.htm"));
    std::string firstLines = std::string(MaxLineLength, 'h');
    for (int i = 1; i <= 30; ++i) {
        firstLines += "\r\nline " + std::to_string(i);
    }
    firstLines += "\r\n";
    ASSERT_EQ(1u, Evaluated.size());
    EXPECT_EQ(firstLines, Evaluated[0]);
    const std::string& shown = View.Document.Shown();
    EXPECT_EQ(std::string(ShownLineLength, 'h') + "\r\n... page is " + std::to_string(body.size()) +
                  " bytes; the first 262144 are shown, lines cut after 4096 characters; the whole page is "
                  "stored in 'harvest.htm'",
              shown);
}

} // namespace
} // namespace kel
