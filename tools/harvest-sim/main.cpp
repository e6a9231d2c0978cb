// A simulated building: serves the data logger's status page on 127.0.0.1 so that the
// monitor can be tried and demonstrated without a real site.
//
//   harvest-sim [--port N] [--layout nk60|tessary|html|json|xml|text]
//
// http://127.0.0.1:N/ is the control page, with a button for every state and fault;
// GET /control?temp=35&rate=0&stalled=1&mode=...&layout=... changes the building from a script;
// any other path serves the status page.

#include "SimServer.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Usage(FILE* to) {
    std::fprintf(to, "usage: harvest-sim [--port N] [--layout nk60|tessary|html|json|xml|text]\n");
}

} // namespace

int main(int argc, char** argv) {
    long port = 8060;
    kel::sim::Layout layout = kel::sim::Layout::NK60;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        }
        if (i + 1 >= argc || (a != "--port" && a != "--layout")) {
            std::fprintf(stderr, "harvest-sim: unknown option or missing value: %s\n", a.c_str());
            Usage(stderr);
            return 2;
        }
        const std::string v = argv[++i];
        char* end = nullptr;
        if (a == "--port") {
            port = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || port < 0 || port > 65535) {
                std::fprintf(stderr, "harvest-sim: --port takes a number from 0 to 65535, not '%s'\n",
                             v.c_str());
                return 2;
            }
        } else if (!kel::sim::LayoutFromName(v, layout)) {
            std::fprintf(stderr,
                         "harvest-sim: --layout takes nk60, tessary, html, json, xml or text, not '%s'\n",
                         v.c_str());
            return 2;
        }
    }

    QCoreApplication app(argc, argv);
    kel::sim::SimServer server;
    if (!server.Listen(static_cast<uint16_t>(port))) {
        std::fprintf(stderr, "harvest-sim: cannot listen on 127.0.0.1:%ld: %s\n", port,
                     server.ErrorText().toLocal8Bit().constData());
        return 1;
    }
    server.State().PageLayout = layout;
    std::printf("harvest-sim: control page  http://127.0.0.1:%u/\n"
                "harvest-sim: status page   http://127.0.0.1:%u/harvest.htm\n"
                "harvest-sim: %s",
                server.Port(), server.Port(), server.State().Describe(server.Now()).c_str());
    std::fflush(stdout);
    return app.exec();
}
