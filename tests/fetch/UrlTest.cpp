#include "fetch/core/Url.h"
#include "fetch/core/DocName.h"
#include "fetch/core/Request.h"

#include "common/DateTime.h"

#include <gtest/gtest.h>

namespace kel {
namespace {

struct SplitCase {
    const char* Name;
    std::string Url;
    const char* Scheme;
    const char* Host;
    int Port;
    const char* Target;
    const char* Absolute;
    const char* HostLine;
    const char* Error;
};

// Catches a wrong cut between scheme, user information, host, port and path, a missing default
// scheme or target, user information leaking into the proxy address, and a request line that a
// blank or a control character could split.
TEST(SplitUrl, Table) {
    const SplitCase cases[] = {
        {"plain", "http://example.test/status.htm", "http", "example.test", 80, "/status.htm",
         "http://example.test/status.htm", "example.test", ""},
        {"no scheme", "example.test/a", "http", "example.test", 80, "/a", "http://example.test/a",
         "example.test", ""},
        {"no path", "http://example.test", "http", "example.test", 80, "/", "http://example.test/",
         "example.test", ""},
        {"port", "http://example.test:8080/x?y=1", "http", "example.test", 8080, "/x?y=1",
         "http://example.test:8080/x?y=1", "example.test:8080", ""},
        {"port 80 kept in absolute, not in Host", "http://h.test:80/", "http", "h.test", 80, "/",
         "http://h.test:80/", "h.test", ""},
        {"query without path", "http://h.test?x=1", "http", "h.test", 80, "/?x=1", "http://h.test/?x=1",
         "h.test", ""},
        {"user and password dropped", "http://me:secret@h.test:81/p", "http", "h.test", 81, "/p",
         "http://h.test:81/p", "h.test:81", ""},
        {"upper-case scheme", "HTTP://h.test/", "http", "h.test", 80, "/", "http://h.test/", "h.test", ""},
        {"https", "https://h.test/", "https", "h.test", 443, "/", "https://h.test/", "h.test", ""},
        {"https, port 443 given", "https://h.test:443/", "https", "h.test", 443, "/", "https://h.test:443/",
         "h.test", ""},
        {"https on port 80", "https://h.test:80/", "https", "h.test", 80, "/", "https://h.test:80/",
         "h.test:80", ""},
        {"blanks around", "  http://h.test/a  ", "http", "h.test", 80, "/a", "http://h.test/a", "h.test", ""},
        {"blank in path", "http://h.test/a b", "http", "h.test", 80, "/a%20b", "http://h.test/a%20b",
         "h.test", ""},
        {"ipv6", "http://[::1]:8081/", "http", "::1", 8081, "/", "http://[::1]:8081/", "[::1]:8081", ""},
        {"empty", "", "http", "", 80, "/", "http:///", "", ""},
        {"no host", "http:///x", "http", "", 80, "/x", "http:///x", "", ""},
        {"colon in path is not a scheme", "h.test/a://b", "http", "h.test", 80, "/a://b",
         "http://h.test/a://b", "h.test", ""},
        {"CR LF", "http://h.test/a\r\nX-Evil: 1", "http", "h.test", 80, "", "", "",
         "Invalid character in URL"},
        {"NUL", std::string("http://h.test/\0", 15), "http", "h.test", 80, "", "", "",
         "Invalid character in URL"},
        {"tab", "http://h.test/\t", "http", "h.test", 80, "", "", "", "Invalid character in URL"},
        {"DEL", "http://h.test/\x7f", "http", "h.test", 80, "", "", "", "Invalid character in URL"},
        {"blank in host", "http://h test/", "http", "h test", 80, "", "", "", "Invalid character in URL"},
        {"port not a number", "http://h.test:8x/", "http", "h.test", 80, "", "", "", "Invalid port in URL"},
        {"port too big", "http://h.test:65536/", "http", "h.test", 80, "", "", "", "Invalid port in URL"},
        {"port zero", "http://h.test:0/", "http", "h.test", 80, "", "", "", "Invalid port in URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const UrlParts u = SplitUrl(c.Url);
        EXPECT_EQ(c.Error, u.Error);
        EXPECT_EQ(c.Scheme, u.Scheme);
        EXPECT_EQ(c.Host, u.Host);
        if (u.Error.empty()) {
            EXPECT_EQ(c.Port, u.Port);
            EXPECT_EQ(c.Target, RequestTarget(u));
            EXPECT_EQ(c.Absolute, AbsoluteUrl(u));
            EXPECT_EQ(c.HostLine, HostHeaderValue(u));
        }
    }
}

// Catches user information kept in the parts that are sent, or a password mistaken for a port.
TEST(SplitUrl, UserInformationIsSplitOff) {
    const UrlParts u = SplitUrl("http://ann:p:w@host.test/");
    EXPECT_EQ("ann", u.User);
    EXPECT_EQ("p:w", u.Password);
    EXPECT_EQ("host.test", u.Host);
    EXPECT_EQ("", u.Error);
    EXPECT_EQ(std::string::npos, AbsoluteUrl(u).find("ann"));
}

struct OneSplitCase {
    const char* Name;
    const char* Url;
    const char* Host;
    const char* Target;
    const char* DocName;
    const char* Masked;
};

// Catches a password shown in clear because the log's masking cut the address elsewhere than the
// split that finds the host, and a fragment looked up, sent or made part of the document name.
TEST(SplitUrl, FragmentsDroppedAndPasswordsMaskedByOneSplit) {
    const OneSplitCase cases[] = {
        {"hash in the password", "http://u:p#w@host/x", "host", "/x", "x", "http://u:***@host/x"},
        {"hash in the password, no path", "http://u:p#w@host", "host", "/", "document.htm",
         "http://u:***@host"},
        {"fragment without path", "http://host#top", "host", "/", "document.htm", "http://host#top"},
        {"fragment after a port", "http://host:81#top", "host", "/", "document.htm", "http://host:81#top"},
        {"fragment after the path", "http://host/a.htm#part", "host", "/a.htm", "a.htm",
         "http://host/a.htm#part"},
        {"fragment after the query", "http://host/s?x=1#part", "host", "/s?x=1", "s",
         "http://host/s?x=1#part"},
        {"slash in the fragment", "http://host#a/b.htm", "host", "/", "document.htm", "http://host#a/b.htm"},
        {"redirection with password and fragment", "http://op:se#cret@host/next.htm#frag", "host",
         "/next.htm", "next.htm", "http://op:***@host/next.htm#frag"},
        {"proxy text with password", "op:pa#ss@proxy.test:3128", "proxy.test", "/", "document.htm",
         "op:***@proxy.test:3128"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const UrlParts u = SplitUrl(c.Url);
        EXPECT_EQ("", u.Error);
        EXPECT_EQ(c.Host, u.Host);
        EXPECT_EQ(c.Target, RequestTarget(u));
        EXPECT_EQ(c.DocName, DocNameFromUrl(c.Url));
        EXPECT_EQ(c.Masked, MaskUrlPassword(c.Url));
        if (!u.Password.empty()) {
            EXPECT_EQ(std::string::npos, MaskUrlPassword(c.Url).find(u.Password));
        }
    }
    const UrlParts base = SplitUrl("http://host/dir/page.htm#here");
    EXPECT_EQ("http://host/dir/next.htm#frag", ResolveLocation(base, "next.htm#frag"));
    EXPECT_EQ("/dir/next.htm", RequestTarget(SplitUrl(ResolveLocation(base, "next.htm#frag"))));
}

// Catches a proxy text read wrongly: the port in the text must win, ProxyPort must be checked.
TEST(SplitProxy, Table) {
    struct Case {
        const char* Name;
        const char* Proxy;
        const char* Port;
        const char* Host;
        int WantPort;
        const char* Error;
    } cases[] = {
        {"host", "proxy.test", "3128", "proxy.test", 3128, ""},
        {"host with port", "proxy.test:8000", "3128", "proxy.test", 8000, ""},
        {"blanks", " proxy.test ", " 80 ", "proxy.test", 80, ""},
        {"ipv6", "[::1]:81", "80", "::1", 81, ""},
        {"bad port setting", "proxy.test", "eighty", "proxy.test", 0, "Invalid proxy port"},
        {"bad port in text", "proxy.test:x", "80", "proxy.test", 0, "Invalid proxy port"},
        {"CR", "proxy.test\r\n", "80", "", 0, "Invalid character in proxy"},
        {"blank inside", "proxy test", "80", "", 0, "Invalid proxy host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const ProxyParts p = SplitProxy(c.Proxy, c.Port);
        EXPECT_EQ(c.Error, p.Error);
        EXPECT_EQ(c.Host, p.Host);
        if (p.Error.empty()) {
            EXPECT_EQ(c.WantPort, p.Port);
        }
    }
}

// Catches relative redirection targets resolved against the wrong base or with dot segments left.
TEST(ResolveLocation, Table) {
    const UrlParts base = SplitUrl("http://u:p@h.test:8080/dir/page.htm?q=1");
    struct Case {
        const char* Location;
        const char* Want;
    } cases[] = {
        {"http://other.test/x", "http://other.test/x"},
        {"//other.test/x", "http://other.test/x"},
        {"/abs/y", "http://h.test:8080/abs/y"},
        {"rel.htm", "http://h.test:8080/dir/rel.htm"},
        {"../up.htm", "http://h.test:8080/up.htm"},
        {"./sub/../same.htm?a=b", "http://h.test:8080/dir/same.htm?a=b"},
        {"../../../../top", "http://h.test:8080/top"},
        {"?n=2", "http://h.test:8080/dir/page.htm?n=2"},
        {"sub/", "http://h.test:8080/dir/sub/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Location);
        EXPECT_EQ(c.Want, ResolveLocation(base, c.Location));
    }
    EXPECT_EQ("http://h.test/x", ResolveLocation(SplitUrl("http://h.test"), "x"));
}

// Catches a wrong header order, a missing or extra line, a wrong line end, or an
// If-Modified-Since line sent when none was asked for.
TEST(RequestText, LinesInOrder) {
    RequestSettings s;
    s.Target = "/status.htm";
    s.RequestVer = "1.1";
    s.Accept = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
    s.Connection = "Keep-Alive";
    s.AcceptLanguage = "en, fr";
    s.Agent = "Mozilla/3.0 (compatible)";
    s.Host = "h.test:8080";
    EXPECT_EQ("GET /status.htm HTTP/1.1\r\n"
              "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
              "Connection: Keep-Alive\r\n"
              "Accept-Language: en, fr\r\n"
              "User-Agent: Mozilla/3.0 (compatible)\r\n"
              "Host: h.test:8080\r\n"
              "\r\n",
              RequestText(RequestLines(s)));

    s.ModifiedSince = EncodeDateTime(2024, 3, 5, 7, 8, 9);
    const auto lines = RequestLines(s);
    ASSERT_EQ(7u, lines.size());
    EXPECT_EQ("If-Modified-Since: Tue, 05 Mar 2024 07:08:09 GMT", lines[6]);
}

struct NameCase {
    const char* Url;
    const char* ContentType;
    const char* FromUrl;
    const char* ForContent;
};

// Catches a wrong cut of the document name or a wrong extension rule for text/html bodies.
TEST(DocName, Table) {
    const NameCase cases[] = {
        {"http://h.test/", "text/html", "document.htm", "document.htm"},
        {"http://h.test", "text/html", "document.htm", "document.htm"},
        {"http://h.test/dir/", "text/html", "document.htm", "document.htm"},
        {"http://h.test/dir/status?x=1", "text/html", "status", "status.htm"},
        {"http://h.test/dir/status?x=1", "text/html; charset=utf-8", "status", "status"},
        {"http://h.test/run.exe", "text/html", "run.exe", "run.htm"},
        {"http://h.test/RUN.EXE", "text/html", "RUN.EXE", "RUN.htm"},
        {"http://h.test/pic.png", "image/gif", "pic.png", "pic.png"},
        {"http://h.test/page.htm", "text/html", "page.htm", "page.htm"},
        {"http://h.test?x=/y", "text/html", "document.htm", "document.htm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Url);
        const std::string name = DocNameFromUrl(c.Url);
        EXPECT_EQ(c.FromUrl, name);
        EXPECT_EQ(c.ForContent, DocNameForContent(name, c.ContentType));
    }
    EXPECT_EQ(255u, DocNameFromUrl("http://h.test/" + std::string(300, 'a')).size());
}

// Catches an extension replaced from the first dot instead of the last, or not appended.
TEST(ReplaceExt, Table) {
    EXPECT_EQ("status.htm", ReplaceExt("status", "htm"));
    EXPECT_EQ("run.htm", ReplaceExt("run.exe", "htm"));
    EXPECT_EQ("a.b.gif", ReplaceExt("a.b.png", "gif"));
    EXPECT_EQ("pic.jpg", ReplaceExt("pic", "jpg"));
    EXPECT_EQ(".htm", ReplaceExt(".", "htm"));
}

// Catches credentials reaching the display log through the request lines, a masked line that
// hides which scheme was used, or other lines touched.
TEST(Request, LoginsAreSentAndMaskedInTheLog) {
    RequestSettings rs;
    rs.Target = "/";
    rs.RequestVer = "1.1";
    rs.Host = "status.test";
    rs.Authorization = BasicAuthorization("Aladdin", "open sesame");
    rs.ProxyAuthorization = BasicAuthorization("proxy", "p:w");
    const std::vector<std::string> lines = RequestLines(rs);
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ("Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==", lines[2]); // RFC 7617's example
    EXPECT_EQ("Proxy-Authorization: Basic cHJveHk6cDp3", lines[3]);
    struct Case {
        std::string Line, Shown;
    } cases[] = {
        {lines[2], "Authorization: Basic ***"},
        {lines[3], "Proxy-Authorization: Basic ***"},
        {"authorization:Basic abc", "authorization: Basic ***"},
        {"Authorization: secret", "Authorization: ***"},
        {"Host: status.test", "Host: status.test"},
        {"X-Authorization-Note: kept", "X-Authorization-Note: kept"},
        {"GET / HTTP/1.1", "GET / HTTP/1.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        EXPECT_EQ(c.Shown, MaskedRequestLine(c.Line));
    }
}

// Catches user information sent as typed instead of decoded ("%40" for "@" in a user name), or
// a stray "%" eaten; and IP literals told apart from names.
TEST(Url, PercentDecodingAndIpLiterals) {
    EXPECT_EQ("me@site", PercentDecode("me%40site"));
    EXPECT_EQ("a:b%", PercentDecode("a%3Ab%"));
    EXPECT_EQ("%zz%4", PercentDecode("%zz%4"));
    EXPECT_EQ(std::string("\xe4", 1), PercentDecode("%e4"));
    for (const char* ip : {"127.0.0.1", "::1", "fe80::1", "::ffff:127.0.0.1"}) {
        EXPECT_TRUE(IsIpLiteral(ip)) << ip;
    }
    for (const char* name : {"status.test", "127.0.0.1.test", "[::1]", "", "127.1"}) {
        EXPECT_FALSE(IsIpLiteral(name)) << name;
    }
}

} // namespace
} // namespace kel
