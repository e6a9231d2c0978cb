// The example Prometheus set-up in docs/prometheus: valid for the tools that will read it, its
// alert rules behave as their own tests say, and they name only series the program exports.
#include "export/Metrics.h"

#include "RawHttp.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

namespace {

const std::string Docs = std::string(KELVANE_DOCS) + "/prometheus/";

std::string Tool(const char* name) {
    return kel::test::FindProgram(name);
}

// Would catch a configuration, rule file or route that the real tools refuse.
TEST(PrometheusDocs, ToolsAcceptTheFiles) {
    const std::string promtool = Tool("promtool");
    const std::string amtool = Tool("amtool");
    if (promtool.empty() || amtool.empty()) {
        GTEST_SKIP() << "promtool or amtool is not installed (make deps installs them)";
    }
    struct Case {
        const char* Name;
        std::vector<std::string> Argv;
    };
    const std::vector<Case> cases = {
        {"check config", {promtool, "check", "config", Docs + "prometheus.yml"}},
        {"check rules", {promtool, "check", "rules", Docs + "kelvane-rules.yml"}},
        {"test rules", {promtool, "test", "rules", Docs + "kelvane-rules.test.yml"}},
        {"alertmanager", {amtool, "check-config", Docs + "alertmanager.yml"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const kel::test::ToolResult r = kel::test::RunTool(c.Argv);
        EXPECT_EQ(0, r.ExitCode) << r.Output;
        EXPECT_NE(std::string::npos, r.Output.find("SUCCESS")) << r.Output;
    }
}

// Would catch an alert rule left behind by a renamed or removed series: it would never fire.
TEST(PrometheusDocs, RulesNameOnlyExportedSeries) {
    std::ifstream in(Docs + "kelvane-rules.yml");
    ASSERT_TRUE(in);
    const std::string rules((std::istreambuf_iterator<char>(in)), {});

    kel::MetricsState full;
    full.HaveCheck = true;
    full.HaveReading = true;
    full.OnOff0Limit = 1;
    const std::string text = kel::ExpositionText(full, "x");

    std::set<std::string> named;
    const std::regex name(R"(kelvane_[a-z0-9_]+)");
    for (auto it = std::sregex_iterator(rules.begin(), rules.end(), name); it != std::sregex_iterator();
         ++it) {
        named.insert(it->str());
    }
    EXPECT_GE(named.size(), 4u);
    for (const std::string& n : named) {
        EXPECT_NE(std::string::npos, text.find("\n" + n + "{")) << n << " is not exported";
    }
}

} // namespace
