// Desktop notifications reach a notification service on the bus with their summary, body and
// urgency; with no service on the bus nothing happens.
#include "FakeNotificationService.h"
#include "PrivateBus.h"

#include "app/tray/Notifier.h"

#include <QDBusConnectionInterface>
#include <QObject>
#include <QTest>
#include <QVariantMap>
#include <gtest/gtest.h>

#include <map>

#include <vector>

namespace kel::test {

namespace {

// Catches a call to the wrong service, path or method, texts lost on the way, or an urgency not
// sent as the byte the notification protocol asks for (a service would then ignore it).
TEST(DesktopNotifier, TheServiceReceivesSummaryBodyAndUrgency) {
    PrivateBus bus;
    ASSERT_TRUE(bus.Ok());
    QDBusConnection serviceSide = bus.Connect(QStringLiteral("service"));
    FakeNotificationService service;
    ASSERT_TRUE(service.Serve(serviceSide));

    DesktopNotifier notifier(bus.Connect(QStringLiteral("client")));
    notifier.Send({"Kelvane: ALARM latched", "Cause: Tture0. Tture0 17.5, trigger 18; OnOff0 4711.",
                   alerts::Urgency::Critical});
    notifier.Send(
        {"Kelvane: alarm cleared", "The alarm latch was cleared at the monitor.", alerts::Urgency::Normal});
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.Received.size() == 2; }, 5000));
    EXPECT_EQ(QStringLiteral("Kelvane"), service.Received[0].App);
    EXPECT_EQ(QStringLiteral("Kelvane: ALARM latched"), service.Received[0].Summary);
    EXPECT_EQ(QStringLiteral("Cause: Tture0. Tture0 17.5, trigger 18; OnOff0 4711."),
              service.Received[0].Body);
    EXPECT_EQ(2, service.Received[0].Urgency);
    EXPECT_TRUE(service.Received[0].UrgencyIsByte);
    EXPECT_EQ(0, service.Received[0].Timeout); // stays until dismissed
    EXPECT_EQ(1, service.Received[1].Urgency);
    EXPECT_EQ(-1, service.Received[1].Timeout);
}

// Catches notifications that pile up (each one new) instead of replacing the one of their topic,
// one topic replacing another's, and a burst that reaches the desktop one by one: while a call is
// unanswered only the latest of its topic waits, and it replaces the one shown.
TEST(DesktopNotifier, EachTopicKeepsOneLiveNotification) {
    PrivateBus bus;
    ASSERT_TRUE(bus.Ok());
    QDBusConnection serviceSide = bus.Connect(QStringLiteral("service"));
    FakeNotificationService service;
    ASSERT_TRUE(service.Serve(serviceSide));
    DesktopNotifier notifier(bus.Connect(QStringLiteral("client")));
    notifier.Send({"Kelvane: reads failing", "1", alerts::Urgency::Normal, alerts::Topic::Reads});
    notifier.Send({"Kelvane: ALARM latched", "a", alerts::Urgency::Critical, alerts::Topic::Alarm});
    notifier.Send({"Kelvane: reads back", "2", alerts::Urgency::Low, alerts::Topic::Reads});
    notifier.Send({"Kelvane: reads failing", "3", alerts::Urgency::Normal, alerts::Topic::Reads});
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.Received.size() == 3; }, 5000));
    QTest::qWait(100);
    ASSERT_EQ(3u, service.Received.size());
    std::map<QString, FakeNotificationService::Got> byBody;
    for (const auto& got : service.Received) {
        byBody[got.Body] = got;
    }
    ASSERT_EQ(3u, byBody.size()) << "the waiting \"reads back\" was not dropped for the later one";
    EXPECT_EQ(0u, byBody[QStringLiteral("1")].Replaces);
    EXPECT_EQ(0u, byBody[QStringLiteral("a")].Replaces);
    EXPECT_EQ(byBody[QStringLiteral("1")].Id, byBody[QStringLiteral("3")].Replaces);
    EXPECT_NE(byBody[QStringLiteral("1")].Id, byBody[QStringLiteral("a")].Id);
    EXPECT_EQ(QStringLiteral("kelvane"), byBody[QStringLiteral("a")].Icon);
    EXPECT_EQ(QStringLiteral("kelvane"), byBody[QStringLiteral("a")].DesktopEntry);
}

// Catches notifications sent although the settings turned them off.
TEST(DesktopNotifier, SwitchedOffSendsNothing) {
    PrivateBus bus;
    ASSERT_TRUE(bus.Ok());
    QDBusConnection serviceSide = bus.Connect(QStringLiteral("service"));
    FakeNotificationService service;
    ASSERT_TRUE(service.Serve(serviceSide));
    DesktopNotifier notifier(bus.Connect(QStringLiteral("client")));
    notifier.Enabled = false;
    notifier.Send({"s", "b", alerts::Urgency::Critical});
    // A later notification of a second notifier arrives; the first one's never did.
    DesktopNotifier other(bus.Connect(QStringLiteral("client2")));
    other.Send({"second", "b", alerts::Urgency::Normal});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service.Received.empty(); }, 5000));
    QTest::qWait(50);
    ASSERT_EQ(1u, service.Received.size());
    EXPECT_EQ(QStringLiteral("second"), service.Received[0].Summary);
}

// Catches a notifier that blocks, throws or complains when no notification service runs, or
// when there is no bus at all.
TEST(DesktopNotifier, NoServiceOrNoBusIsQuiet) {
    PrivateBus bus;
    ASSERT_TRUE(bus.Ok());
    DesktopNotifier notifier(bus.Connect(QStringLiteral("client")));
    notifier.Send({"s", "b", alerts::Urgency::Critical});
    QTest::qWait(100);
    EXPECT_EQ(1, notifier.Sent());

    DesktopNotifier noBus(QDBusConnection(QStringLiteral("never connected")));
    noBus.Send({"s", "b", alerts::Urgency::Critical});
    EXPECT_EQ(0, noBus.Sent());
}

} // namespace
} // namespace kel::test
