#pragma once
// The fixture of the client's tests over TLS, all on 127.0.0.1: one private authority and its
// certificates for a whole suite (valid, for another host, expired, not yet valid, self-signed),
// a client whose time-out clock a test may move, its events noted in order, and the page the
// servers hand out. Test host names resolve through the table resolver only.
#include "fetch/HttpCli.h"

#include "testsupport/net/FunctionEvents.h"
#include "testsupport/net/SuiteCerts.h"
#include "testsupport/net/TableResolver.h"
#include "testsupport/net/TestPki.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kel::test {

using Strings = std::vector<std::string>;

// The page the servers hand out: a status page of some 200 lines.
inline std::string Page() {
    std::string p = "<html><head><title>Status</title></head><body>\r\n";
    for (int i = 0; i < 200; ++i) {
        p += "Line " + std::to_string(i) + " Tture0 21.5 OnOff0 1234\r\n";
    }
    return p + "</body></html>\r\n";
}

// One authority and its certificates for the whole suite.
struct Certs {
    TestPki Pki;
    TestPki::Cert Valid, OtherHost, Expired, NotYet, Self;
    Certs() {
        Valid = Pki.Issue("valid", {"status.test", "127.0.0.1"});
        OtherHost = Pki.Issue("other", {"other.test"});
        Expired = Pki.Issue("expired", {"status.test"}, "20200101000000Z", "20200201000000Z");
        NotYet = Pki.Issue("notyet", {"status.test"}, "20990101000000Z", "20991231000000Z");
        Self = Pki.SelfSigned("self", {"status.test"});
    }
    bool Ok() const { return Valid.Ok && OtherHost.Ok && Expired.Ok && NotYet.Ok && Self.Ok; }
};

class Https : public SuiteCerts<Certs> {
protected:
    void SetUp() override {
        ASSERT_TRUE(C->Ok()) << C->Pki.Error;
        Res.Add("status.test", "127.0.0.1");
        Req.AcceptLanguage = "en, fr";
        Req.Connection = "Keep-Alive";
        Cli.SetEvents(&Ev);
        Ev.Command = [this](std::string& l) { Events.push_back("cmd:" + l); };
        Ev.HeaderData = [this] { Events.push_back("hdr:" + Cli.Current().RcvdHeader.back()); };
        Ev.DocBegin = [this] {
            Events.push_back("docbegin:" + Cli.Current().DocName);
            Body.str("");
            return &Body;
        };
        Ev.DocEnd = [this] { Events.push_back("docend"); };
        Ev.LocationChange = [this] { Events.push_back("location:" + Cli.Current().Location); };
        Ev.RequestDone = [this](int, uint16_t err) {
            Events.push_back("done:" + std::to_string(err) + " " + std::to_string(Cli.Current().StatusCode));
        };
        Ev.TlsTrust = [this](const std::string& line) { Events.push_back(line); };
    }

    // Runs one GET of url and notes how it ended among the events; Last is its outcome.
    std::string RunGet(const std::string& url) {
        Req.URL = url;
        std::string r;
        try {
            Last = Cli.Get(Req);
            r = "returned";
        } catch (const HttpGetError& e) {
            Last = e.Result();
            r = std::string("failed:") + e.what();
        }
        Events.push_back(r);
        return r;
    }

    static void Settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }

    // The events without request and header lines.
    Strings Outline() const {
        Strings r;
        for (const auto& e : Events) {
            if (e.rfind("cmd:", 0) != 0 && e.rfind("hdr:", 0) != 0) {
                r.push_back(e);
            }
        }
        return r;
    }
    Strings Commands() const {
        Strings r;
        for (const auto& e : Events) {
            if (e.rfind("cmd:", 0) == 0) {
                r.push_back(e.substr(4));
            }
        }
        return r;
    }

    test::TableResolver Res;
    test::FunctionEvents Ev;
    std::optional<int64_t> FakeNow; // the time-out's clock: the steady clock until a test sets it
    HttpCli Cli{Res, [this] { return FakeNow ? *FakeNow : HttpCli::SteadyClockMs(); }};
    HttpRequest Req;
    HttpResult Last; // the outcome of the latest RunGet, returned or carried by the exception
    Strings Events;
    std::ostringstream Body;
};

// The trust line of a GET whose authority file adds to the system's authorities.
inline const std::string CaTrust = "TLS trust: the system's certificate authorities and those in \"";

} // namespace kel::test
