#pragma once
// The real window in a temporary working folder, its settings file written by the test, its
// page served by a canned server on 127.0.0.1, and the metrics export started as main starts it.
#include "app/window/HX27u1.h"
#include "app/window/HX27uErrMsgs.h"
#include "app/metrics/MetricsExport.h"

#include "testsupport/app/WindowInFolder.h"
#include "testsupport/net/CannedServer.h"

#include <QDir>
#include <QHostAddress>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace kel::test {

// A port nothing listens on just now.
inline uint16_t FreePort() {
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

class MetricsWindow : public ::testing::Test, public WindowInFolder {
protected:
    void SetUp() override { ASSERT_TRUE(Dir.isValid()); }

    void TearDown() override {
        Subs.clear();
        Metrics.reset();
        CloseWindow();
    }

    void WriteIni(const std::string& bytes) {
        std::ofstream out("Wy3ini.txt", std::ios::binary);
        out << bytes;
    }

    std::string ReadIni() {
        std::ifstream in("Wy3ini.txt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The window after its first show (which loads the settings file), set to read the canned
    // page, with the export started as the program entry starts it.
    void Open() {
        MakeWindow();
        W->FormShow();
        W->SetText(Ctl::URLEdit, Server.Url("/harvest.htm"));
        W->SetText(Ctl::ProxyHostEdit, "");
        W->SetText(Ctl::DateTimeEdit, "");
        W->SetText(Ctl::eTriggerTture, "40");
        W->SetItemIndex(Ctl::HttpVersionComboBox, 0);
        W->SetItemIndex(Ctl::cbDataSourceType, 0);
        W->SetChecked(Ctl::cbOnOff0, false);
        Subs.push_back(W->Hub().Check.Subscribe([this](const CheckRecord& r) { Records.push_back(r); }));
        Metrics = std::make_unique<MetricsExport>(W->Hub(), [this](const std::string& l) { W->AddErrMsgLine(l); });
        Metrics->Start(W->OwnSettings());
    }

    std::string ErrLines() const { return E->meErrMsgs->toPlainText().toStdString(); }

    CannedServer Server;
    std::unique_ptr<MetricsExport> Metrics;
    std::vector<CheckRecord> Records;
    std::vector<Subscription> Subs;
};

} // namespace kel::test
