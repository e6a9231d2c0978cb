// The client against real servers from the system's packages, run on 127.0.0.1 by the test.
#include "fetch/HttpCli.h"

#include "common/DateTime.h"
#include "testsupport/net/FunctionEvents.h"
#include "testsupport/net/RealServers.h"
#include "testsupport/net/TableResolver.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kel {
namespace {

std::string Page() {
    std::string p = "<html><head><title>Status</title></head><body>\r\n";
    for (int i = 0; i < 200; ++i) {
        p += "Line " + std::to_string(i) + " Tture0 21.5 OnOff0 1234\r\n";
    }
    return p + "</body></html>\r\n";
}

struct Fetched {
    std::string Result;
    int Status = 0;
    std::string Body;
    std::string ContentType;
    std::string Location;
    std::string DocName;
    int LocationChanges = 0;
    int DocBegins = 0;
};

Fetched Fetch(HttpCli& cli, HttpRequest req, const std::string& url) {
    Fetched f;
    std::ostringstream body;
    test::FunctionEvents events(cli);
    events.DocBegin = [&] {
        ++f.DocBegins;
        body.str(""); // each body replaces the one before, as the document file does
        return &body;
    };
    req.URL = url;
    HttpResult r;
    try {
        r = cli.Get(req);
        f.Result = "returned";
    } catch (const HttpGetError& e) {
        r = e.Result();
        f.Result = std::string("failed:") + e.what();
    }
    f.Status = r.StatusCode;
    f.Body = body.str();
    f.ContentType = r.ContentType;
    f.Location = r.Location;
    f.DocName = r.DocName;
    f.LocationChanges = r.LocationChangeCurCount;
    return f;
}

// Catches a client that real servers do not understand, or whose framing of their answers is
// wrong: a page, a directory redirection, a missing page, a conditional request, both versions.
TEST(HttpCliServers, Nginx) {
    test::Nginx nginx;
    ASSERT_TRUE(nginx.Start("    if_modified_since before;\n")) << nginx.Error;
    ASSERT_TRUE(nginx.Put("www/status.htm", Page()));
    ASSERT_TRUE(nginx.Put("www/dir/index.html", "index"));
    test::TableResolver res;
    HttpCli cli(res);
    HttpRequest req;
    req.AcceptLanguage = "en, fr";
    req.Connection = "Keep-Alive";
    for (const char* ver : {"1.0", "1.1"}) {
        SCOPED_TRACE(ver);
        req.SetRequestVer(ver);
        Fetched f = Fetch(cli, req, nginx.Url("/status.htm"));
        EXPECT_EQ("returned", f.Result);
        EXPECT_EQ(200, f.Status);
        EXPECT_EQ("text/html", f.ContentType);
        EXPECT_EQ(Page(), f.Body);
        EXPECT_EQ("status.htm", f.DocName);

        f = Fetch(cli, req, nginx.Url("/dir"));
        EXPECT_EQ("returned", f.Result);
        EXPECT_EQ(200, f.Status);
        EXPECT_EQ("index", f.Body);
        EXPECT_EQ(1, f.LocationChanges);
        EXPECT_EQ(nginx.Url("/dir/"), f.Location);

        f = Fetch(cli, req, nginx.Url("/missing.htm"));
        EXPECT_EQ("failed:Not Found", f.Result);
        EXPECT_EQ(404, f.Status);
        EXPECT_NE(std::string::npos, f.Body.find("404"));
    }
    req.ModifiedSince = EncodeDateTime(2099, 1, 1, 0, 0, 0);
    Fetched f = Fetch(cli, req, nginx.Url("/status.htm"));
    EXPECT_EQ("returned", f.Result);
    EXPECT_EQ(304, f.Status);
    EXPECT_EQ(0, f.DocBegins);
}

// Catches a proxied request that a real proxy refuses: absolute address, Host line.
TEST(HttpCliServers, ThroughTinyproxy) {
    test::Nginx nginx;
    ASSERT_TRUE(nginx.Start()) << nginx.Error;
    ASSERT_TRUE(nginx.Put("www/status.htm", Page()));
    test::TinyProxy proxy;
    ASSERT_TRUE(proxy.Start()) << proxy.Error;
    test::TableResolver res;
    HttpCli cli(res);
    HttpRequest req;
    req.Proxy = "127.0.0.1";
    req.ProxyPort = std::to_string(proxy.Port);
    for (const char* ver : {"1.0", "1.1"}) {
        SCOPED_TRACE(ver);
        req.SetRequestVer(ver);
        const Fetched f = Fetch(cli, req, nginx.Url("/status.htm"));
        EXPECT_EQ("returned", f.Result);
        EXPECT_EQ(200, f.Status);
        EXPECT_EQ(Page(), f.Body);
    }
    EXPECT_EQ((std::vector<std::string>{"127.0.0.1", "127.0.0.1"}), res.Asked);
}

} // namespace
} // namespace kel
