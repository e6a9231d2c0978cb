#pragma once
// The main window on fake seams (clock, sounder, notices, a table resolver) with its
// error-messages window attached, in a new temporary working folder that is current from
// construction to destruction: the settings file and the documents a test's window writes land
// there and never in the source tree. Tests that drive the whole window derive their fixture from
// it, or hold one; they link the app library. Also the pages of tests/fixtures, for the tests
// that have KELVANE_FIXTURES.

#include "app/window/HX27u1.h"
#include "app/window/HX27uErrMsgs.h"
#include "testsupport/Fakes.h"
#include "testsupport/net/TableResolver.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace kel::test {

#ifdef KELVANE_FIXTURES
// A page of tests/fixtures/pages, as its bytes.
inline std::string PageFixture(const std::string& name) {
    std::ifstream in(std::string(KELVANE_FIXTURES) + "/pages/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::string(std::istreambuf_iterator<char>(in), {});
}
#endif

struct WindowInFolder {
    WindowInFolder() : OldDir(QDir::currentPath()) { QDir::setCurrent(Dir.path()); }
    ~WindowInFolder() {
        CloseWindow();
        QDir::setCurrent(OldDir);
    }
    WindowInFolder(const WindowInFolder&) = delete;
    WindowInFolder& operator=(const WindowInFolder&) = delete;

    // Builds the window (settings, if any, are written to the folder before).
    void MakeWindow() {
        W = std::make_unique<THX27f1>(THX27Seams{Clock, Sounder, Notices, &Resolver});
        E = std::make_unique<THX27fErrMsgs>();
        W->AttachErrMsgs(E.get());
    }
    // The window first, then its error-messages window.
    void CloseWindow() {
        W.reset();
        E.reset();
    }

    QTemporaryDir Dir;
    QString OldDir;
    FakeClock Clock;
    RecordingSounder Sounder;
    RecordingNotices Notices;
    TableResolver Resolver;
    std::unique_ptr<THX27f1> W;
    std::unique_ptr<THX27fErrMsgs> E;
};

} // namespace kel::test
