/*
 * Composes an alert's message once, with id, title, body and webhook JSON, and renders it later as
 * mail or as a late send. MakeOutboxMessage builds the text and JSON; AsSentAt adds a late note to
 * the title and patches the two JSON members that carry it by finding their exact serialized text.
 * MailText writes headers and a CRLF body, the subject through MailHeader, which folds plain ASCII
 * at blanks or else writes RFC 2047 Base64 encoded words cut at UTF-8 character boundaries.
 * NewEventId and MailDate format UTC time through gmtime_r.
 */
#include "OutboxMessage.h"

#include "alerts/AlertMessages.h"
#include "common/DateTime.h"
#include "common/JsonText.h"
#include "common/Text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <string_view>

namespace kel::channels {

namespace {

// Three bytes become four digits; a tail of one byte gives two digits and "==", of two bytes three
// digits and "=": "M" gives "TQ==".
std::string Base64(std::string_view bytes) {
    static const char* const Digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += Digits[(v >> 18) & 63];
        out += Digits[(v >> 12) & 63];
        out += Digits[(v >> 6) & 63];
        out += Digits[v & 63];
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += Digits[(v >> 18) & 63];
        out += Digits[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned v =
            (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += Digits[(v >> 18) & 63];
        out += Digits[(v >> 12) & 63];
        out += Digits[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Mail lines stay within 78 characters (the limit RFC 5322 recommends, far below the 998 it
// requires), and an encoded word within 75 (RFC 2047).
constexpr size_t MailLineLimit = 78;
constexpr size_t EncodedWordLimit = 75;
constexpr std::string_view EncodedWordStart = "=?UTF-8?B?";
constexpr std::string_view EncodedWordEnd = "?=";

// The plain text folded before blanks so that every line fits, or "" when a word is too long
// for a line of its own.
std::string FoldedPlain(size_t firstLineUsed, std::string_view text) {
    std::string out;
    size_t used = firstLineUsed;
    size_t i = 0;
    while (i < text.size()) {
        // The next word with the blanks before it; a fold goes in front of those blanks.
        size_t end = i;
        while (end < text.size() && text[end] == ' ') {
            ++end;
        }
        end = std::min(text.find(' ', end), text.size());
        const std::string_view word = text.substr(i, end - i);
        if (used + word.size() > MailLineLimit) {
            // The first word cannot be moved to a new line, and no word longer than a line fits
            // one: "Subject: " uses 9, so a 75-character first word makes 84 and gives "".
            if (i == 0 || word.size() > MailLineLimit) {
                return "";
            }
            out += "\r\n";
            used = 0;
        }
        out += word;
        used += word.size();
        i = end;
    }
    return out;
}

// The text as UTF-8 encoded words on folded lines, each word holding whole characters only (so
// that every word decodes on its own and the text comes back whole).
std::string EncodedWords(size_t firstLineUsed, std::string_view utf8) {
    std::string out;
    size_t used = firstLineUsed;
    size_t i = 0;
    while (i < utf8.size()) {
        // The smaller of the encoded-word limit and what is left on the line; min(used, limit)
        // keeps the subtraction from wrapping.
        const size_t room = std::min(EncodedWordLimit, MailLineLimit - std::min(used, MailLineLimit));
        // Room for less than one Base64 quantum moves the words to the next line.
        if (room < EncodedWordStart.size() + EncodedWordEnd.size() + 4) {
            out += "\r\n "; // a long header name: the words begin on the next line
            used = 1;
            continue;
        }
        const size_t base64Room = room - EncodedWordStart.size() - EncodedWordEnd.size();
        size_t end = std::min(i + base64Room / 4 * 3, utf8.size());
        // Steps back off a continuation byte (10xxxxxx) so no character is split; stopping at i +
        // 1 keeps at least one byte per word, so the loop always advances.
        while (end > i + 1 && end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) {
            --end;
        }
        const std::string word =
            std::string(EncodedWordStart) + Base64(utf8.substr(i, end - i)) + std::string(EncodedWordEnd);
        out += word;
        i = end;
        if (i < utf8.size()) {
            out += "\r\n "; // the blank between two encoded words is not part of the text
            used = 1;
        }
    }
    return out;
}

// "Name: value\r\n" with the value folded within MailLineLimit: plain when it is printable ASCII
// that folds at its blanks and holds nothing a reader would take for an encoded word, else as
// encoded words.
std::string MailHeader(std::string_view name, std::string_view utf8) {
    // Plain needs no "=?" and only bytes 0x20 to 0x7E; a tab or any non-ASCII byte forces encoded
    // words, and an empty value gives "Name: \r\n".
    bool plain = utf8.find("=?") == std::string_view::npos;
    for (char c : utf8) {
        plain = plain && static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f;
    }
    const std::string head = std::string(name) + ": ";
    std::string value = plain ? FoldedPlain(head.size(), utf8) : std::string();
    if (value.empty() && !utf8.empty()) {
        value = EncodedWords(head.size(), utf8);
    }
    return head + value + "\r\n";
}

const char* SeverityName(int severity) {
    // 2 and above is critical, 1 warning, anything else info.
    return severity >= 2 ? "critical" : severity == 1 ? "warning" : "info";
}

} // namespace

std::string NewEventId(int64_t utcSeconds) {
    // One generator per thread, seeded once, so threads share no state; "%016llx" gives 16
    // zero-padded lowercase hex digits.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const std::time_t t = static_cast<std::time_t>(utcSeconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02dZ-%016llx", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<unsigned long long>(random()));
    return buf;
}

std::string LocalIso8601(double localTime) {
    return FormatIsoTime(localTime, SystemUtcOffsetMinutes(localTime));
}

std::string MailDate(int64_t utcSeconds) {
    const std::time_t t = static_cast<std::time_t>(utcSeconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    // Indexed by tm_wday (0 to 6) and tm_mon (0 to 11); the zone is written as +0000 since the
    // time is UTC.
    static const char* const Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", Days[tm.tm_wday], tm.tm_mday,
                  Months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

OutboxMessage MakeOutboxMessage(const alerts::AlertEvent& e, const DeliveryOptions& options,
                                const std::string& id, int64_t createdUtc) {
    const alerts::AlertText text = alerts::ComposeAlert(e, options.Site, options.DecimalSeparator);
    OutboxMessage m;
    m.Id = id;
    m.Event = std::string(alerts::AlertEventName(e.Kind));
    m.CreatedUtc = createdUtc;
    m.Severity = static_cast<int>(text.Severity);
    m.Title = text.Title;
    m.Body = text.Body;

    const CheckRecord& s = e.State;
    json::Object o;
    // "text" is the title and body joined by a newline; AsSentAt rebuilds exactly this string to
    // find it.
    o.Add("version", WebhookVersion)
        .Add("id", m.Id)
        .Add("event", m.Event)
        .Add("severity", SeverityName(m.Severity))
        .Add("site", alerts::OneLine(options.Site))
        .Add("title", m.Title)
        .Add("text", m.Title + "\n" + m.Body)
        .Add("time", LocalIso8601(e.Time));
    // Each optional member is always present, as null when it has no value.
    if (e.LatchedAt > 0) {
        o.Add("latched_at", LocalIso8601(e.LatchedAt));
    } else {
        o.AddNull("latched_at");
    }
    o.Add("latched", s.Latched);
    if (s.Latched && !s.Cause.empty()) {
        o.Add("cause", AnsiToUtf8(Trim(s.Cause)));
    } else {
        o.AddNull("cause");
    }
    if (s.HaveReading) {
        json::Object r;
        r.Add("tture0", s.Tture0)
            .Add("trigger_tture", AnsiToUtf8(Trim(s.TriggerTture)))
            .Add("onoff0", s.OnOff0);
        if (s.OnOff0Limit != NoOnOff0Limit) {
            r.Add("onoff0_limit", s.OnOff0Limit);
        } else {
            r.AddNull("onoff0_limit");
        }
        o.AddRaw("readings", r.Text());
    } else {
        o.AddNull("readings");
    }
    o.Add("failed_checks", s.FailedChecks).Add("same_data_seen", s.SameDataSeenCount);
    m.Json = o.Text();
    return m;
}

std::string LateWords(int64_t age) {
    // Whole hours, rounded down, below two days, then whole days: 7199 gives "sent 1 hour late",
    // 172800 "sent 2 days late"; a negative age gives "".
    if (age < LateAfterSeconds) {
        return "";
    }
    constexpr int64_t Hour = 3600;
    constexpr int64_t Day = 24 * Hour;
    if (age < 2 * Day) {
        const int64_t hours = age / Hour;
        return "sent " + std::to_string(hours) + (hours == 1 ? " hour" : " hours") + " late";
    }
    return "sent " + std::to_string(age / Day) + " days late";
}

OutboxMessage AsSentAt(const OutboxMessage& m, int64_t nowUtc) {
    const std::string late = LateWords(nowUtc - m.CreatedUtc);
    if (late.empty()) {
        return m;
    }
    OutboxMessage out = m;
    out.Title = m.Title + " (" + late + ")";
    // The members as MakeOutboxMessage wrote them: a quoted text holds no bare quote, so these
    // can only be the members themselves.
    const auto replace = [&out](const std::string& from, const std::string& to) {
        // The first match is replaced; without a match the JSON stays as it was.
        const size_t at = out.Json.find(from);
        if (at != std::string::npos) {
            out.Json.replace(at, from.size(), to);
        }
    };
    replace("\"title\":" + json::Quote(m.Title), "\"title\":" + json::Quote(out.Title));
    replace("\"text\":" + json::Quote(m.Title + "\n" + m.Body),
            "\"text\":" + json::Quote(out.Title + "\n" + m.Body));
    return out;
}

std::string MailText(const OutboxMessage& m, const MailOptions& mail) {
    const size_t at = mail.From.find('@');
    const std::string domain =
        at == std::string::npos ? std::string("kelvane.invalid") : mail.From.substr(at + 1);
    std::string to;
    for (const std::string& r : mail.To) {
        // Recipients are separated by a comma and a fold, each on its own continuation line.
        to += (to.empty() ? "" : ",\r\n ") + r;
    }
    std::string out;
    out += "Date: " + MailDate(m.CreatedUtc) + "\r\n";
    out += "From: " + mail.From + "\r\n";
    out += "To: " + to + "\r\n";
    out += MailHeader("Subject", alerts::OneLine(m.Title));
    out += "Message-ID: <" + m.Id + "@" + domain + ">\r\n";
    out += "X-Kelvane-Event-Id: " + m.Id + "\r\n";
    out += "X-Kelvane-Event: " + m.Event + "\r\n";
    if (m.Severity >= 2) {
        out += "Importance: high\r\nX-Priority: 1\r\n";
    }
    out += "Auto-Submitted: auto-generated\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: text/plain; charset=UTF-8\r\n";
    out += "Content-Transfer-Encoding: 8bit\r\n";
    out += "\r\n";
    // Each LF becomes CRLF and any CR is dropped, so a body with CRLF ends does not get doubled
    // CRs; the event id is added as a last line.
    std::string body = m.Body + "\nEvent id: " + m.Id + "\n";
    for (char c : body) {
        if (c == '\n') {
            out += "\r\n";
        } else if (c != '\r') {
            out += c;
        }
    }
    return out;
}

} // namespace kel::channels
