// The application's default error handling: an error that leaves an event handler is caught
// at the event dispatch and shown in the error box, and what the handler did before stays.
#include "app/platform/Dispatch.h"

#include "testsupport/Fakes.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

kel::KelApplication* App = nullptr;

// Records that it ran, then fails as its test asks.
class Failing : public QObject {
public:
    std::function<void()> Throw;
    int Handled = 0;
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User) {
            return QObject::event(e);
        }
        ++Handled;
        Throw();
        return true;
    }
};

struct Case {
    const char* Name;
    std::function<void()> Throw;
    std::string Shown;
};

// Would catch an error that escapes the dispatch (the program would end), a box without the
// full-stop rule (or with a second full stop), a lost std::exception, or a handler whose work
// is undone.
TEST(Dispatch, ErrorLeavingAHandlerIsShownWithTheFullStopRule) {
    const Case cases[] = {
        {"platform error",
         [] { throw kel::PlatformError("Cannot open file \"/tmp/x/Wy3ini.txt\". Permission denied"); },
         "Cannot open file \"/tmp/x/Wy3ini.txt\". Permission denied."},
        {"ends in a double quote, below the full stop", [] { throw kel::PlatformError("Cannot open \"x\""); },
         "Cannot open \"x\""},
        {"range check", [] { throw kel::PlatformError(kel::RangeCheckError); }, "Range check error."},
        {"already ends in a full stop", [] { throw kel::PlatformError("Access denied."); }, "Access denied."},
        {"ends below the full stop", [] { throw kel::PlatformError("code (5)"); }, "code (5)"},
        {"any std::exception", [] { throw std::runtime_error("Insupported HTTP version"); },
         "Insupported HTTP version."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        kel::test::RecordingNotices notices;
        App->SetErrorNotices(&notices);
        Failing target;
        target.Throw = c.Throw;

        QEvent sent(QEvent::User);
        EXPECT_TRUE(QCoreApplication::sendEvent(&target, &sent));
        QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
        QCoreApplication::processEvents();

        EXPECT_EQ(target.Handled, 2);
        ASSERT_EQ(notices.Errors.size(), 2u);
        EXPECT_EQ(notices.Errors[0], c.Shown);
        EXPECT_EQ(notices.Errors[1], c.Shown);
        EXPECT_TRUE(notices.Shown.empty());
        App->SetErrorNotices(nullptr);
    }
}

// Would catch a guard that lets the error through, skips the report, or stops before the work
// that came first.
TEST(Dispatch, GuardReportsAndKeepsWhatWasDone) {
    kel::test::RecordingNotices notices;
    int done = 0;
    kel::Guard(notices, [&] {
        ++done;
        throw kel::PlatformError("'31/02/2026' is not a valid date and time");
    });
    EXPECT_EQ(done, 1);
    ASSERT_EQ(notices.Errors.size(), 1u);
    EXPECT_EQ(notices.Errors[0], "'31/02/2026' is not a valid date and time.");

    kel::Guard(notices, [&] { ++done; });
    EXPECT_EQ(done, 2);
    EXPECT_EQ(notices.Errors.size(), 1u);
}

} // namespace

int main(int argc, char** argv) {
    kel::KelApplication app(argc, argv);
    App = &app;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
