// The desk's events: every subscriber hears each publication, in the order they subscribed; one
// that throws does not stop the others; a subscription that goes is heard no more.
#include "app/hub/EventHub.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace kel {
namespace {

// Catches a second subscriber replacing the first (the fault of a single callback), subscribers
// called out of order, and a throwing subscriber that silences the ones after it.
TEST(EventHub, EverySubscriberOfEachEventHearsItInOrder) {
    EventHub hub;
    std::vector<std::string> errors;
    hub.Errors = [&](const std::string& what) { errors.push_back(what); };
    std::vector<std::string> heard;
    std::vector<Subscription> subs;
    for (const char* who : {"log", "tray"}) {
        subs.push_back(hub.Check.Subscribe([&, who](const CheckRecord& r) {
            heard.push_back(std::string(who) + " check " + std::string(OutcomeName(r.Outcome)));
        }));
        subs.push_back(hub.LatchSet.Subscribe([&, who](const CheckRecord& r) {
            heard.push_back(std::string(who) + " latch set " + r.Cause);
        }));
        subs.push_back(hub.LatchCleared.Subscribe([&, who] { heard.push_back(std::string(who) + " cleared"); }));
        subs.push_back(hub.Silenced.Subscribe([&, who](double until) {
            heard.push_back(std::string(who) + " silenced " + std::to_string(static_cast<int>(until)));
        }));
        subs.push_back(hub.SettingsChanged.Subscribe([&, who](const KelvaneSettings& s) {
            heard.push_back(std::string(who) + " settings " + std::to_string(s.ReadingsLogKeepMonths));
        }));
        if (std::string(who) == "log") {
            // A subscriber between the two that fails at every event.
            subs.push_back(hub.Check.Subscribe([](const CheckRecord&) { throw std::runtime_error("check failed"); }));
            subs.push_back(hub.LatchSet.Subscribe([](const CheckRecord&) { throw std::runtime_error("set failed"); }));
            subs.push_back(hub.LatchCleared.Subscribe([] { throw 42; }));
            subs.push_back(hub.Silenced.Subscribe([](double) { throw std::runtime_error("silence failed"); }));
            subs.push_back(hub.SettingsChanged.Subscribe(
                [](const KelvaneSettings&) { throw std::runtime_error("settings failed"); }));
        }
    }
    CheckRecord r;
    r.Outcome = CheckOutcome::Read;
    r.Cause = "Tture0";
    KelvaneSettings s;
    s.ReadingsLogKeepMonths = 24;
    hub.Check.Publish(r);
    hub.LatchSet.Publish(r);
    hub.LatchCleared.Publish();
    hub.Silenced.Publish(46000.0);
    hub.SettingsChanged.Publish(s);
    EXPECT_EQ((std::vector<std::string>{"log check read", "tray check read", "log latch set Tture0",
                                        "tray latch set Tture0", "log cleared", "tray cleared", "log silenced 46000",
                                        "tray silenced 46000", "log settings 24", "tray settings 24"}),
              heard);
    EXPECT_EQ((std::vector<std::string>{"check failed", "set failed", "A subscriber of the desk's events failed.",
                                        "silence failed", "settings failed"}),
              errors);
}

// Catches a subscriber called after its owner has gone (a dangling callback), one cancelled in
// the middle of a publication still being called, and a subscription that outlives its hub.
TEST(EventHub, ASubscriptionThatGoesIsHeardNoMore) {
    std::vector<int> heard;
    Subscription outlives;
    {
        EventHub hub;
        Subscription second;
        Subscription first = hub.LatchCleared.Subscribe([&] {
            heard.push_back(1);
            second.Cancel(); // the next in line goes while this publication runs
        });
        second = hub.LatchCleared.Subscribe([&] { heard.push_back(2); });
        Subscription third = hub.LatchCleared.Subscribe([&] { heard.push_back(3); });
        hub.LatchCleared.Publish();
        EXPECT_EQ((std::vector<int>{1, 3}), heard);
        EXPECT_EQ(2u, hub.LatchCleared.Subscribers());
        {
            Subscription gone = hub.LatchCleared.Subscribe([&] { heard.push_back(4); });
        }
        heard.clear();
        hub.LatchCleared.Publish();
        EXPECT_EQ((std::vector<int>{1, 3}), heard);
        outlives = hub.LatchCleared.Subscribe([&] { heard.push_back(5); });
    }
    outlives.Cancel(); // the hub has gone: nothing to do, and no crash
}

} // namespace
} // namespace kel
