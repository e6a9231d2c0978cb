// A desk that publishes and then waits to be killed: the test kills it with SIGKILL, so that
// only the broker's last will can tell the world it went away.
//   mqtt_will_helper <port> <site>
#include "channels/mqtt/MqttPublisher.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mqtt_will_helper <port> <site>\n");
        return 2;
    }
    kel::mqtt::MqttOptions o;
    o.Host = "127.0.0.1";
    o.Port = static_cast<uint16_t>(std::atoi(argv[1]));
    o.TopicPrefix = "kelvane";           // the settings' default
    o.DiscoveryPrefix = "homeassistant"; // the settings' default
    o.Site = argv[2];
    kel::mqtt::MqttPublisher publisher(o, [](const kel::mqtt::MqttEvent& e) {
        std::printf("%s\n", e.Line.c_str());
        std::fflush(stdout);
    });
    const std::string problem = publisher.Start();
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 1;
    }
    kel::CheckRecord r;
    r.Outcome = kel::CheckOutcome::Read;
    r.HaveReading = true;
    r.Tture0 = 41.5;
    publisher.Publish(r);
    for (;;) {
        ::pause();
    }
}
