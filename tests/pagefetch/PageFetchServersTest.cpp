// GetHTML against real servers on 127.0.0.1: nginx serving the page directly, and the same
// nginx through tinyproxy.
#include "check/PageFetch.h"

#include "testsupport/Fakes.h"
#include "testsupport/net/RealServers.h"
#include "testsupport/net/TableResolver.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kel {
namespace {

std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class PageFetchServers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Work.isValid());
        Fetch.WorkDir = Work.path().toStdString();
        Fetch.QaxProcessSuccessfulRequest = [this] { Evaluated.push_back(View.DocumentText()); };
        View.SetText(Ctl::ProxyHostEdit, "");
        View.SetText(Ctl::ProxyPortEdit, "80");
        View.SetText(Ctl::DateTimeEdit, "");
        View.SetItemIndex(Ctl::HttpVersionComboBox, 1);
        ASSERT_TRUE(Web.Put("www/harvest.htm", Page));
        ASSERT_TRUE(Web.Start()) << Web.Error;
        View.SetText(Ctl::URLEdit, PageUrl("/harvest.htm"));
    }

    std::string PageUrl(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(Web.Port) + path;
    }
    bool HasLine(const std::string& line) const {
        return std::find(View.DisplayLines.begin(), View.DisplayLines.end(), line) != View.DisplayLines.end();
    }

    const std::string Page = "<html><body><pre>\nTture0 21.5\nOnOff0 1234\n</pre></body></html>\n";
    QTemporaryDir Work;
    test::Nginx Web;
    test::FakeFormView View;
    test::TableResolver Names;
    HttpCli Client{Names};
    PageFetch Fetch{View, Client};
    std::vector<std::string> Evaluated;
};

// Would catch a fetch that a real server's answers (headers, lengths, keep-alive, an error
// page) throw off: the page must be stored, shown and evaluated once, a 404 stored only.
TEST_F(PageFetchServers, DirectFromNginx) {
    Fetch.GetHTML();
    ASSERT_FALSE(View.DisplayLines.empty());
    EXPECT_EQ("Not using proxy", View.DisplayLines[0]);
    EXPECT_EQ("cmd> GET /harvest.htm HTTP/1.1", View.DisplayLines[1]);
    EXPECT_TRUE(HasLine("text/html => harvest.htm"));
    EXPECT_TRUE(HasLine("StatusCode = 200"));
    EXPECT_EQ(Page, ReadFile(Fetch.WorkDir / "harvest.htm"));
    EXPECT_EQ(Page, View.DocumentText());
    EXPECT_EQ(std::vector<std::string>{Page}, Evaluated);

    View.SetText(Ctl::URLEdit, PageUrl("/missing.htm"));
    Fetch.GetHTML();
    ASSERT_GE(View.DisplayLines.size(), 3u);
    const std::vector<std::string> tail(View.DisplayLines.end() - 3, View.DisplayLines.end());
    EXPECT_EQ((std::vector<std::string>{"GET Failed !", "StatusCode   = 404", "ReasonPhrase = Not Found"}),
              tail);
    EXPECT_EQ("missing.htm", Fetch.DocFileName);
    EXPECT_NE(std::string::npos, ReadFile(Fetch.WorkDir / "missing.htm").find("404"));
    EXPECT_EQ(1u, Evaluated.size());
}

// Would catch a request through a real proxy that is malformed (absolute target, Host line)
// or whose answer is not stored and evaluated.
TEST_F(PageFetchServers, ThroughTinyproxy) {
    test::TinyProxy proxy;
    ASSERT_TRUE(proxy.Start()) << proxy.Error;
    View.SetText(Ctl::ProxyHostEdit, "127.0.0.1");
    View.SetText(Ctl::ProxyPortEdit, std::to_string(proxy.Port));

    Fetch.GetHTML();

    ASSERT_GE(View.DisplayLines.size(), 2u);
    EXPECT_EQ("Using proxy '127.0.0.1:" + std::to_string(proxy.Port) + "'", View.DisplayLines[0]);
    EXPECT_EQ("cmd> GET " + PageUrl("/harvest.htm") + " HTTP/1.1", View.DisplayLines[1]);
    EXPECT_TRUE(HasLine("StatusCode = 200"));
    EXPECT_EQ(Page, ReadFile(Fetch.WorkDir / "harvest.htm"));
    EXPECT_EQ(std::vector<std::string>{Page}, Evaluated);
}

} // namespace
} // namespace kel
