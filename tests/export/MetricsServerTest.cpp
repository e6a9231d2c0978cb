// The metrics endpoint on its own thread: what it answers, and that bad, slow, oversized and
// many clients neither stop it nor reach the thread that publishes. Every exchange here is a
// blocking one on the test's thread, which runs no event loop while it waits: an endpoint that
// needed the publishing thread would never answer.
#include "export/server/MetricsServer.h"

#include "RawHttp.h"

#include <QHostAddress>
#include <QTcpServer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using kel::MetricsServer;
using kel::MetricsServerLimits;
using kel::test::HttpGet;
using kel::test::HttpResult;
using kel::test::RawConn;

namespace {

// One more GET /metrics on an open connection: its status.
int HttpGetOn(RawConn& c) {
    std::string head, body;
    return c.Send("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") ? c.ReadResponse(head, body) : 0;
}

class Endpoint : public ::testing::Test {
protected:
    void Start(MetricsServerLimits limits = {}) {
        Server = std::make_unique<MetricsServer>(limits);
        Server->Publish("text A\n");
        ASSERT_EQ("", Server->Start("127.0.0.1", 0, false));
        Port = Server->Port();
        ASSERT_NE(0, Port);
    }

    std::unique_ptr<MetricsServer> Server;
    uint16_t Port = 0;
};

// Would catch a wrong status, content type or body, or a scrape served an old text.
TEST_F(Endpoint, AnswersMetricsWithTheTextLastPublished) {
    Start();
    HttpResult r = HttpGet(Port, "/metrics");
    EXPECT_EQ(200, r.Status);
    EXPECT_NE(std::string::npos, r.Head.find("Content-Type: text/plain; version=0.0.4; charset=utf-8"))
        << r.Head;
    EXPECT_EQ("text A\n", r.Body);

    Server->Publish("text B\n");
    r = HttpGet(Port, "/metrics?x=1");
    EXPECT_EQ(200, r.Status);
    EXPECT_EQ("text B\n", r.Body);
    EXPECT_EQ(2u, Server->Scrapes());
}

// Would catch the text handed out on another path, whatever the method.
TEST_F(Endpoint, EverythingButMetricsIsNotFound) {
    Start();
    const std::vector<std::string> requests = {
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "GET /metricsx HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "GET /metrics/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "GET /../metrics/x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n\r\nabc",
    };
    for (const std::string& req : requests) {
        SCOPED_TRACE(req.substr(0, req.find('\r')));
        RawConn c(Port);
        ASSERT_TRUE(c.Send(req));
        std::string head;
        std::string body;
        EXPECT_EQ(404, c.ReadResponse(head, body));
        EXPECT_EQ(std::string::npos, body.find("text A"));
    }
    EXPECT_EQ(0u, Server->Scrapes());
}

// Would catch another method on /metrics answered as a missing page (404) or served, instead of
// 405 with the methods that are allowed.
TEST_F(Endpoint, OtherMethodsOnMetricsAreNotAllowed) {
    Start();
    for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
        SCOPED_TRACE(method);
        RawConn c(Port);
        ASSERT_TRUE(c.Send(std::string(method) +
                           " /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n"));
        std::string head;
        std::string body;
        EXPECT_EQ(405, c.ReadResponse(head, body));
        EXPECT_NE(std::string::npos, head.find("\r\nAllow: GET, HEAD")) << head;
        EXPECT_EQ(std::string::npos, body.find("text A"));
    }
    EXPECT_EQ(0u, Server->Scrapes());
}

// Would catch HEAD answered with a body (a client reading the next answer would take it for
// one), without the length a GET would get, or not at all.
TEST_F(Endpoint, HeadGetsTheHeadersOnly) {
    Start();
    RawConn c(Port);
    ASSERT_TRUE(c.Send("HEAD /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /metrics HTTP/1.1\r\nHost: "
                       "127.0.0.1\r\nConnection: close\r\n\r\n"));
    std::string all;
    ASSERT_TRUE(c.ReadToClose(all));
    const std::string first = all.substr(0, all.find("\r\n\r\n") + 4);
    EXPECT_EQ(0u, first.find("HTTP/1.1 200 ")) << all;
    EXPECT_NE(std::string::npos, first.find("Content-Length: 7\r\n")) << first;
    EXPECT_NE(std::string::npos, first.find("Content-Type: text/plain; version=0.0.4; charset=utf-8"))
        << first;
    // Straight after the HEAD answer's header comes the GET's answer, not a body.
    EXPECT_EQ(first.size(), all.find("HTTP/1.1 200 ", 1)) << all;
    EXPECT_EQ("text A\n", all.substr(all.size() - 7));

    // Elsewhere, HEAD gets the header of the 404 alone.
    RawConn other(Port);
    ASSERT_TRUE(other.Send("HEAD /x HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    std::string notFound;
    ASSERT_TRUE(other.ReadToClose(notFound));
    EXPECT_EQ(0u, notFound.find("HTTP/1.1 404 ")) << notFound;
    EXPECT_EQ(notFound.size(), notFound.find("\r\n\r\n") + 4) << notFound;
    EXPECT_EQ(2u, Server->Scrapes()); // the HEAD and the GET of /metrics
}

// Would catch "Connection: close" or an HTTP/1.0 request leaving the connection open until the
// idle time-out (90 s), or a kept-alive HTTP/1.1 connection closed after one answer.
TEST_F(Endpoint, ConnectionCloseAndHttp10AreHonoured) {
    MetricsServerLimits limits;
    limits.IdleMs = 20000; // far beyond the read time-out below
    Start(limits);
    struct Case {
        const char* Name;
        std::string Request;
        bool Closes;
    } cases[] = {
        {"HTTP/1.1, Connection: close",
         "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", true},
        {"HTTP/1.1, Connection: keep-alive, Close",
         "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive, Close\r\n\r\n", true},
        {"HTTP/1.0", "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", true},
        {"HTTP/1.0 without Host", "GET /metrics HTTP/1.0\r\n\r\n", true},
        {"HTTP/1.0, a 404", "GET /x HTTP/1.0\r\n\r\n", true},
        {"HTTP/1.1 kept alive", "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        RawConn conn(Port, 3000);
        ASSERT_TRUE(conn.Send(c.Request));
        std::string head, body;
        EXPECT_NE(0, conn.ReadResponse(head, body));
        EXPECT_EQ(c.Closes, head.find("\r\nConnection: close") != std::string::npos) << head;
        if (c.Closes) {
            std::string rest;
            EXPECT_TRUE(conn.ReadToClose(rest)) << "still open";
            EXPECT_EQ("", rest);
        } else {
            EXPECT_EQ(200, HttpGetOn(conn)); // a second request on the same connection
        }
    }
}

// Would catch DNS rebinding: a web page the desk's user opens, at a name its owner points at
// 127.0.0.1, reading the readings through the browser. Only the loopback names, with no port or
// the endpoint's own, are served; anything else gets 421 and no readings.
TEST_F(Endpoint, LoopbackEndpointServesLoopbackHostNamesOnly) {
    Start();
    const std::string port = std::to_string(Port);
    struct Case {
        std::string Host; // "-": no Host line
        const char* Version;
        int Status;
    } cases[] = {
        {"127.0.0.1", "1.1", 200},
        {"127.0.0.1:" + port, "1.1", 200},
        {"localhost:" + port, "1.1", 200},
        {"LocalHost", "1.1", 200},
        {"[::1]:" + port, "1.1", 200},
        {"127.0.0.1:" + std::to_string(Port == 65535 ? 1 : Port + 1), "1.1", 421},
        {"attacker.test", "1.1", 421},
        {"attacker.test:" + port, "1.1", 421},
        {"127.0.0.1.attacker.test:" + port, "1.1", 421},
        {"localhost.:" + port, "1.1", 421},
        {"::1", "1.1", 421},
        {"", "1.1", 421},
        {"-", "1.1", 421},
        {"-", "1.0", 200},
        {"attacker.test", "1.0", 421},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Host + " HTTP/" + c.Version);
        RawConn conn(Port);
        ASSERT_TRUE(conn.Send("GET /metrics HTTP/" + std::string(c.Version) + "\r\n" +
                              (c.Host == "-" ? "" : "Host: " + c.Host + "\r\n") + "\r\n"));
        std::string head, body;
        EXPECT_EQ(c.Status, conn.ReadResponse(head, body));
        EXPECT_EQ(c.Status == 200, body == "text A\n") << body;
    }
}

// Would catch garbage that crashes the endpoint, wedges it, is answered with the text, or gets
// more than one answer.
TEST_F(Endpoint, GarbageRequestsAreNotServedAndHarmNothing) {
    MetricsServerLimits limits;
    limits.IdleMs = 1000; // garbage that leaves a connection open is cut off soon
    Start(limits);
    std::string binary;
    for (int i = 0; i < 3000; ++i) {
        binary += static_cast<char>((i * 37 + 11) % 256);
    }
    // Malformed requests name another path: the parser is lenient with some faults, and a sloppy
    // but recognisable GET /metrics may as well be served.
    const std::vector<std::pair<const char*, std::string>> garbage = {
        {"binary", binary},
        {"NUL bytes", std::string(64, '\0')},
        {"empty lines", "\r\n\r\n\r\n\r\n"},
        {"no version", "GET /x\r\n\r\n"},
        {"bad version", "GET /x HTTP/9.9\r\n\r\n"},
        {"header without colon", "GET /x HTTP/1.1\r\nnonsense\r\n\r\n"},
        {"bad content length", "GET /x HTTP/1.1\r\nContent-Length: -5\r\n\r\n"},
        {"bad chunk", "POST /metrics HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
        {"half a request, then close", "GET /metr"},
        {"web socket upgrade",
         "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
         "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"},
        {"other upgrade",
         "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n\r\n"},
    };
    for (const auto& [name, bytes] : garbage) {
        SCOPED_TRACE(name);
        {
            RawConn c(Port, 10000);
            ASSERT_TRUE(c.Connected);
            c.Send(bytes);
            ::shutdown(c.Fd, SHUT_WR);
            std::string reply;
            EXPECT_TRUE(c.ReadToClose(reply)) << "the connection stayed open";
            EXPECT_EQ(std::string::npos, reply.find("text A")) << reply;
            EXPECT_EQ(reply.find("HTTP/1."), reply.rfind("HTTP/1.")) << "more than one answer\n" << reply;
        }
        const HttpResult ok = HttpGet(Port, "/metrics");
        EXPECT_EQ(200, ok.Status);
        EXPECT_EQ("text A\n", ok.Body);
    }
}

// Would catch a request of unbounded size being buffered: the connection is cut once it has
// sent more than the cap without an answer, header or body alike.
TEST_F(Endpoint, OversizedRequestsAreCutOff) {
    MetricsServerLimits limits;
    limits.MaxRequestBytes = 4096;
    Start(limits);
    const std::vector<std::pair<const char*, std::string>> requests = {
        {"long header", "GET /metrics HTTP/1.1\r\nX-Pad: " + std::string(200000, 'a') + "\r\n\r\n"},
        {"long body", "POST /x HTTP/1.1\r\nContent-Length: 10000000\r\n\r\n" + std::string(200000, 'b')},
        {"long target", "GET /" + std::string(200000, 'c') + " HTTP/1.1\r\n\r\n"},
    };
    for (const auto& [name, bytes] : requests) {
        SCOPED_TRACE(name);
        {
            RawConn c(Port, 10000);
            ASSERT_TRUE(c.Connected);
            c.Send(bytes); // may fail part-way once the endpoint has closed
            std::string reply;
            EXPECT_TRUE(c.ReadToClose(reply)) << "the connection stayed open";
            EXPECT_EQ(std::string::npos, reply.find("200 OK")) << reply.substr(0, 200);
        }
        EXPECT_EQ(200, HttpGet(Port, "/metrics").Status);
    }
}

// Would catch a slow scraper holding up the others: one sends half a request and stalls,
// another sends requests and never reads the answers.
TEST_F(Endpoint, SlowScrapersDoNotHoldUpOthers) {
    Start();
    RawConn stalled(Port);
    ASSERT_TRUE(stalled.Send("GET /metrics HTTP/1.1\r\nHo"));
    RawConn deaf(Port);
    std::string many;
    for (int i = 0; i < 50; ++i) {
        many += "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    }
    ASSERT_TRUE(deaf.Send(many));
    for (int i = 0; i < 5; ++i) {
        const HttpResult r = HttpGet(Port, "/metrics");
        EXPECT_EQ(200, r.Status);
        EXPECT_EQ("text A\n", r.Body);
    }
}

// Would catch a scrape that sees a text torn by a publish, or a lost answer under concurrency:
// many clients scrape on keep-alive connections while texts are being published.
TEST_F(Endpoint, ManyConcurrentScrapesWhilePublishing) {
    Start();
    const std::string textA(5000, 'a');
    const std::string textB(7000, 'b');
    Server->Publish(textA);
    std::atomic<int> good{0};
    std::atomic<int> bad{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    constexpr int Clients = 16;
    constexpr int Scrapes = 25;
    for (int i = 0; i < Clients; ++i) {
        clients.emplace_back([&] {
            RawConn c(Port);
            for (int n = 0; n < Scrapes; ++n) {
                std::string head;
                std::string body;
                if (!c.Send("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") ||
                    c.ReadResponse(head, body) != 200 || (body != textA && body != textB)) {
                    ++bad;
                    return;
                }
                ++good;
            }
        });
    }
    std::thread publisher([&] {
        for (int n = 0; !stop; ++n) {
            Server->Publish(n % 2 ? textA : textB);
        }
    });
    for (std::thread& t : clients) {
        t.join();
    }
    stop = true;
    publisher.join();
    EXPECT_EQ(0, bad.load());
    EXPECT_EQ(Clients * Scrapes, good.load());
}

// Would catch connections piling up without limit, or clients that only hold connections open
// locking a scraper out: at the cap the connection quiet for longest is closed, the new one is
// served, and the others stay.
TEST_F(Endpoint, AtTheCapTheQuietestConnectionMakesWay) {
    MetricsServerLimits limits;
    limits.MaxConnections = 4;
    Start(limits);
    const auto exchange = [](RawConn& c) {
        std::string head;
        std::string body;
        return c.Send("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") ? c.ReadResponse(head, body) : 0;
    };
    std::vector<std::unique_ptr<RawConn>> held;
    for (int i = 0; i < limits.MaxConnections; ++i) {
        held.push_back(std::make_unique<RawConn>(Port, 5000));
        // A completed exchange shows the connection has been taken by the endpoint.
        ASSERT_EQ(200, exchange(*held.back()));
    }
    ASSERT_EQ(200, exchange(*held[0])); // now held[1] is the quietest

    RawConn extra(Port, 5000);
    EXPECT_EQ(200, exchange(extra));

    std::string reply;
    EXPECT_TRUE(held[1]->ReadToClose(reply)) << "the quietest connection stayed open";
    EXPECT_EQ("", reply);
    for (const int i : {0, 2, 3}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(200, exchange(*held[static_cast<size_t>(i)]));
    }
}

// Would catch idle connections held open for ever.
TEST_F(Endpoint, IdleConnectionsAreClosed) {
    MetricsServerLimits limits;
    limits.IdleMs = 200;
    Start(limits);
    RawConn idle(Port, 20000);
    ASSERT_TRUE(idle.Connected);
    std::string reply;
    EXPECT_TRUE(idle.ReadToClose(reply));
    EXPECT_EQ("", reply);
}

// Would catch the endpoint listening where it was not allowed to, or failing silently.
TEST(EndpointStart, RefusalsAndFailuresAreReported) {
    struct Case {
        const char* Name;
        std::string Address;
        bool Written;
        std::string ErrorStart;
    };
    const std::vector<Case> cases = {
        {"any address, not written", "0.0.0.0", false,
         "Metrics endpoint not started: 0.0.0.0 is not a loopback address"},
        {"a public address, not written", "192.0.2.10", false,
         "Metrics endpoint not started: 192.0.2.10 is not a loopback address"},
        {"IPv6 any, not written", "::", false, "Metrics endpoint not started: :: is not a loopback address"},
        {"host name", "localhost", true, "Metrics endpoint not started: MetricsBind \"localhost\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        MetricsServer server;
        const std::string error = server.Start(c.Address, 0, c.Written);
        EXPECT_EQ(c.ErrorStart, error.substr(0, c.ErrorStart.size())) << error;
        EXPECT_EQ(0, server.Port());
    }

    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    MetricsServer server;
    const std::string error = server.Start("127.0.0.1", taken.serverPort(), false);
    EXPECT_EQ("Metrics endpoint not started: cannot listen on 127.0.0.1 port " +
                  std::to_string(taken.serverPort()),
              error.substr(0, error.find(" (")));
    EXPECT_EQ(0, server.Port());
}

// Would catch a stop that leaves the port open or the thread running.
TEST(EndpointStart, StopClosesThePort) {
    MetricsServer server;
    ASSERT_EQ("", server.Start("127.0.0.1", 0, false));
    const uint16_t port = server.Port();
    server.Stop();
    EXPECT_EQ(0, server.Port());
    RawConn c(port, 2000);
    EXPECT_FALSE(c.Connected);
}

} // namespace
