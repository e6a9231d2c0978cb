/*
 * Adapts HttpCliEvents to per-event std::function members. Each override calls its function when
 * one is set, and otherwise passes the same arguments on to Next. The constructor that takes a
 * client installs the object with SetEvents and remembers the client. The destructor hands that
 * client Next as its handler. Copying is deleted because a copy would share Client and reset its
 * handlers a second time.
 */
#pragma once
// Client event handlers given as functions, for tests that set a few of them in place. An event
// whose function is unset goes to Next (when there is one), else nothing happens. Made for a
// client, they are that client's handlers until they go; Next then takes their place.

#include "fetch/HttpCli.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <ostream>
#include <string>

namespace kel::test {

struct FunctionEvents : HttpCliEvents {
    // Without a client nothing is installed: the object only answers when a test passes it to a
    // client or uses it as another object's Next.
    explicit FunctionEvents(HttpCliEvents* next = nullptr) : Next(next) {}
    explicit FunctionEvents(HttpCli& client, HttpCliEvents* next = nullptr) : Next(next), Client(&client) {
        client.SetEvents(this);
    }
    ~FunctionEvents() override {
        if (Client != nullptr) {
            Client->SetEvents(Next);
        }
    }
    FunctionEvents(const FunctionEvents&) = delete;
    FunctionEvents& operator=(const FunctionEvents&) = delete;

    // Not owned and may be null; then events with no function set are dropped.
    HttpCliEvents* Next;
    // Set only by the constructor that takes a client; the destructor acts on nothing else.
    HttpCli* Client = nullptr;
    std::function<void(std::string& line)> Command;
    std::function<void()> HeaderData;
    std::function<void(const std::string& data)> Cookie;
    std::function<std::ostream*()> DocBegin; // returns the stream for the document's body, or null
    std::function<void(const std::string& line)> TlsTrust;
    std::function<void(const std::string& line)> LoginNote;
    std::function<void()> DocEnd;
    std::function<void()> LocationChange;
    std::function<void(int rqType, uint16_t errCode)> RequestDone;
    std::function<void(const std::exception& error)> HandlerError;

    // The line is passed by reference, so a Command function, or Next, can rewrite it in place.
    void OnCommand(std::string& line) override {
        if (Command) {
            Command(line);
        } else if (Next) {
            Next->OnCommand(line);
        }
    }
    void OnHeaderData() override {
        if (HeaderData) {
            HeaderData();
        } else if (Next) {
            Next->OnHeaderData();
        }
    }
    void OnCookie(const std::string& data) override {
        if (Cookie) {
            Cookie(data);
        } else if (Next) {
            Next->OnCookie(data);
        }
    }
    // This is the only handler that returns a value. A set DocBegin decides alone, even when it
    // returns null, and Next is not asked. With neither set, the result is null.
    std::ostream* OnDocBegin() override {
        if (DocBegin) {
            return DocBegin();
        }
        return Next ? Next->OnDocBegin() : nullptr;
    }
    void OnTlsTrust(const std::string& line) override {
        if (TlsTrust) {
            TlsTrust(line);
        } else if (Next) {
            Next->OnTlsTrust(line);
        }
    }
    void OnLoginNote(const std::string& line) override {
        if (LoginNote) {
            LoginNote(line);
        } else if (Next) {
            Next->OnLoginNote(line);
        }
    }
    void OnDocEnd() override {
        if (DocEnd) {
            DocEnd();
        } else if (Next) {
            Next->OnDocEnd();
        }
    }
    void OnLocationChange() override {
        if (LocationChange) {
            LocationChange();
        } else if (Next) {
            Next->OnLocationChange();
        }
    }
    void OnRequestDone(int rqType, uint16_t errCode) override {
        if (RequestDone) {
            RequestDone(rqType, errCode);
        } else if (Next) {
            Next->OnRequestDone(rqType, errCode);
        }
    }
    // With no HandlerError and no Next, the exception is not reported anywhere.
    void OnHandlerError(const std::exception& error) override {
        if (HandlerError) {
            HandlerError(error);
        } else if (Next) {
            Next->OnHandlerError(error);
        }
    }
};

} // namespace kel::test
