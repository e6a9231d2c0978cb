#include "KelvaneSettings.h"

#include "common/Convert.h"
#include "common/PlatformError.h"
#include "common/Text.h"
#include "fetch/core/Fingerprint.h"

#include <sys/stat.h>

namespace kel {

namespace {

using S = KelvaneSettings;

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

std::string PinProblem(std::string_view value) {
    std::string bytes;
    return ParseSha256Fingerprint(value, bytes) ? std::string() : "not a SHA-256 fingerprint (64 hexadecimal digits)";
}

std::string PinLine(std::string_view raw) {
    return std::string("Settings file [") + KelvaneSection + "] TlsPinSha256=" + std::string(raw) +
           ": not a SHA-256 fingerprint (64 hexadecimal digits); pages over https are refused until it is corrected";
}

std::string CaFileProblem(std::string_view value) {
    struct stat st {};
    if (::stat(std::string(value).c_str(), &st) != 0) {
        return "no such file";
    }
    if (!S_ISREG(st.st_mode)) {
        return "not a regular file";
    }
    return {};
}

std::string CaFileLine(std::string_view raw) {
    return std::string("Settings file [") + KelvaneSection + "] TlsCaFile=" + std::string(raw) + ": " +
           CaFileProblem(raw) + "; only the system's certificate authorities are trusted";
}

std::string MetricsPortLine(std::string_view raw) {
    return "Metrics endpoint not started: MetricsPort " + Quoted(raw) +
           " in [Kelvane] is not a port number (1 to 65535, or 0 for off).";
}

std::vector<KelvaneKey> MakeKeys() {
    std::vector<KelvaneKey> k;
    // Secure pages.
    k.push_back({.Name = "TlsCaFile", .Field = &S::TlsCaFile, .TextProblem = CaFileProblem, .ProblemLine = CaFileLine});
    k.push_back({.Name = "TlsPinSha256",
                 .Field = &S::TlsPinSha256,
                 .TextProblem = PinProblem,
                 .ProblemLine = PinLine,
                 .KeepBadText = true});
    // The desk.
    k.push_back({.Name = "Notifications", .Field = &S::Notifications});
    k.push_back({.Name = "KeepWatchingInTray", .Field = &S::KeepWatchingInTray});
    // History and log.
    k.push_back({.Name = "ReadingsLog", .Field = &S::ReadingsLog});
    k.push_back({.Name = "ReadingsLogKeepMonths",
                 .Field = &S::ReadingsLogKeepMonths,
                 .Min = 1,
                 .Max = 1200,
                 .NumberIs = "a number of months"});
    // Metrics.
    k.push_back({.Name = "MetricsPort",
                 .Field = &S::MetricsPort,
                 .Min = 0,
                 .Max = 65535,
                 .NumberIs = "a port number",
                 .ProblemLine = MetricsPortLine});
    k.push_back({.Name = "MetricsBind", .Field = &S::MetricsBind});
    k.push_back({.Name = "MetricsSite", .Field = &S::MetricsSite});
    return k;
}

std::string CommonLine(const KelvaneKey& key, std::string_view raw, std::string_view reason, std::string_view kept) {
    return std::string("Settings file [") + KelvaneSection + "] " + key.Name + "=" + std::string(raw) + ": " +
           std::string(reason) + "; " + std::string(kept) + " is used";
}

// Reads one key into s; a problem line when its value cannot be used.
void ReadKey(const IniFile& ini, const KelvaneKey& key, S& s, std::vector<std::string>& problems) {
    const std::string raw = ini.ReadString(KelvaneSection, key.Name, "");
    if (raw.empty()) {
        return;
    }
    auto bad = [&](std::string_view reason) {
        problems.push_back(key.ProblemLine ? key.ProblemLine(raw)
                                           : CommonLine(key, raw, reason, KelvaneValueText(s, key)));
    };
    switch (key.KindOf()) {
    case KelvaneKey::Kind::YesNo: {
        bool& field = s.*std::get<bool S::*>(key.Field);
        const std::string v = LowerAscii(raw);
        if (v == "yes" || v == "true" || v == "1" || v == "on") {
            field = true;
        } else if (v == "no" || v == "false" || v == "0" || v == "off") {
            field = false;
        } else {
            bad("not yes or no");
        }
        break;
    }
    case KelvaneKey::Kind::Number: {
        int& field = s.*std::get<int S::*>(key.Field);
        const IntResult n = StrToIntStrict(raw);
        if (n.Ok() && n.Value >= key.Min && n.Value <= key.Max) {
            field = n.Value;
        } else {
            bad(std::string("not ") + key.NumberIs + " from " + IntToStr(key.Min) + " to " + IntToStr(key.Max));
        }
        break;
    }
    case KelvaneKey::Kind::Text: {
        std::string& field = s.*std::get<std::string S::*>(key.Field);
        const std::string why = key.TextProblem ? key.TextProblem(raw) : std::string();
        if (why.empty() || key.KeepBadText) {
            field = raw;
        }
        if (!why.empty()) {
            bad(why);
        }
        break;
    }
    }
}

} // namespace

const std::vector<KelvaneKey>& KelvaneKeys() {
    static const std::vector<KelvaneKey> keys = MakeKeys();
    return keys;
}

std::string KelvaneValueText(const KelvaneSettings& s, const KelvaneKey& key) {
    switch (key.KindOf()) {
    case KelvaneKey::Kind::YesNo:
        return s.*std::get<bool S::*>(key.Field) ? "yes" : "no";
    case KelvaneKey::Kind::Number:
        return IntToStr(s.*std::get<int S::*>(key.Field));
    case KelvaneKey::Kind::Text:
        break;
    }
    return s.*std::get<std::string S::*>(key.Field);
}

KelvaneSettingsRead ReadKelvaneSettings(const IniFile& ini) {
    KelvaneSettingsRead out;
    for (const KelvaneKey& key : KelvaneKeys()) {
        ReadKey(ini, key, out.Values, out.Problems);
    }
    return out;
}

KelvaneSettingsRead ReadKelvaneSettingsFile(const std::filesystem::path& file) {
    try {
        return ReadKelvaneSettings(IniFile::ReadFile(file));
    } catch (const std::exception& e) {
        KelvaneSettingsRead out;
        out.Problems.push_back(e.what());
        return out;
    }
}

void WriteKelvaneSettings(IniFile& ini, const KelvaneSettings& s) {
    for (const KelvaneKey& key : KelvaneKeys()) {
        ini.WriteString(KelvaneSection, key.Name, KelvaneValueText(s, key));
    }
}

void SaveKelvaneSettings(const std::filesystem::path& file, const KelvaneSettings& s) {
    IniFile ini = IniFile::ReadFile(file);
    WriteKelvaneSettings(ini, s);
    ini.WriteFile(file);
}

} // namespace kel
