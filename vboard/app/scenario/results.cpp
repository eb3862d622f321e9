// A scenario's outcome for machines (see results.h).
#include "app/scenario/results.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "app/scenario/demo.h"
#include "app/scenario/figures.h"
#include "core/files.h"
#include "core/format.h"

namespace vb {

namespace {

// The text as valid UTF-8: a byte that starts no valid sequence becomes '?'.
std::string utf8(const std::string &s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = n > 0 && i + n <= s.size() && !(n == 2 && c < 0xc2);
        for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) >> 6) == 2;
        if (ok) out.append(s, i, n), i += n;
        else out += '?', ++i;
    }
    return out;
}

// Virtual time as a decimal number of seconds, to the microsecond: "12.500000".
std::string seconds_number(vtime t) {
    std::string s = seconds_text(t, 6);
    return s.substr(0, s.size() - 2);  // without " s"
}

std::string case_name(const RunReport &r) {
    if (!r.scenario) return r.rejected_file.empty() ? "scenario" : std::filesystem::path(r.rejected_file).filename().string();
    return r.scenario->name.empty() ? std::filesystem::path(r.scenario->file).filename().string() : r.scenario->name;
}

}  // namespace

std::string RunReport::outcome() const {
    if (interrupted || !result.stopped.empty()) return "interrupted";
    if (result.rejected) return "rejected";
    if (result.ok) return result.cut ? "cut" : "passed";
    if (exit_status == 4) return "halted";
    if (exit_status == 3) return "fatal-error";
    return "failed";
}

std::string json_string(const std::string &s) {
    std::string out = "\"";
    for (unsigned char c : utf8(s)) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char b[8];
                std::snprintf(b, sizeof b, "\\u%04x", c);
                out += b;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string xml_text(const std::string &s) {
    std::string out;
    for (unsigned char c : utf8(s)) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\n': case '\t': out += static_cast<char>(c); break;
        case '\r': out += "&#13;"; break;
        default: out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);  // not allowed in XML 1.0
        }
    }
    return out;
}

std::string junit_xml(const RunReport &r) {
    const auto &res = r.result;
    const std::string outcome = r.outcome();
    // A failure: the firmware did not do what the scenario says (or not all of it). An error:
    // the run could not judge it.
    const bool failure = outcome == "failed" || outcome == "cut", error = outcome != "passed" && !failure;
    char time[32];
    std::snprintf(time, sizeof time, "%.3f", r.host_seconds);
    char stamp[32] = "1970-01-01T00:00:00";
    const std::time_t now = std::time(nullptr);
    if (std::tm tm{}; gmtime_r(&now, &tm)) std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
    char host[256] = "localhost";
    if (::gethostname(host, sizeof host - 1) != 0 || !host[0]) std::snprintf(host, sizeof host, "localhost");
    const std::string file = r.scenario ? r.scenario->file : r.rejected_file;
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x += "<testsuites>\n";
    x += "  <testsuite package=\"vboard\" id=\"0\" name=\"" + xml_text(file) + "\" timestamp=\"" + stamp +
         "\" hostname=\"" + xml_text(host) + "\" tests=\"1\" failures=\"" + std::to_string(failure) + "\" errors=\"" +
         std::to_string(error) + "\" time=\"" + time + "\">\n";
    x += "    <properties>\n";
    x += "      <property name=\"virtual_time_s\" value=\"" + seconds_number(res.end) + "\"/>\n";
    x += "      <property name=\"steps_done\" value=\"" + std::to_string(res.steps_done) + "\"/>\n";
    x += "      <property name=\"outcome\" value=\"" + outcome + "\"/>\n";
    x += "      <property name=\"exit_status\" value=\"" + std::to_string(r.exit_status) + "\"/>\n";
    // What the timing checks measured: "irq-latency TIMER1" = "2.938 us", with where the check is.
    for (const auto &m : res.measurements)
        x += "      <property name=\"" + xml_text(m.name + " (" + m.step + ")") + "\" value=\"" +
             xml_text(scenario::number_text(m.value) + " " + m.unit) + "\"/>\n";
    x += "    </properties>\n";
    x += "    <testcase classname=\"vboard.scenario\" name=\"" + xml_text(case_name(r)) + "\" time=\"" + time + "\">\n";
    if (outcome != "passed") {
        // The message is the first line; the text all of it.
        const std::string first = res.message.substr(0, res.message.find('\n'));
        const char *tag = error ? "error" : "failure";
        const std::string type = outcome == "failed" ? "step" : outcome;
        x += std::string("      <") + tag + " message=\"" + xml_text(first) + "\" type=\"" + type + "\">" +
             xml_text(res.message) + "</" + tag + ">\n";
    }
    x += "    </testcase>\n";
    // What the print steps printed, then the console.
    std::string out;
    for (const auto &p : res.printed) out += p + "\n";
    x += "    <system-out>" + xml_text(out + r.console) + "</system-out>\n";
    x += "    <system-err></system-err>\n";
    x += "  </testsuite>\n</testsuites>\n";
    return x;
}

std::string json_report(const RunReport &r) {
    const auto &res = r.result;
    std::string j = "{\n";
    auto member = [&](const char *name, const std::string &value) {
        j += std::string("  ") + json_string(name) + ": " + value + ",\n";
    };
    member("scenario", json_string(r.scenario ? r.scenario->file : r.rejected_file));
    member("name", r.scenario && !r.scenario->name.empty() ? json_string(r.scenario->name) : "null");
    member("description",
           r.scenario && !r.scenario->description.empty() ? json_string(r.scenario->description) : "null");
    member("outcome", json_string(r.outcome()));
    member("exit_status", std::to_string(r.exit_status));
    member("steps_done", std::to_string(res.steps_done));
    member("steps_total", std::to_string(r.scenario ? r.scenario->steps.size() : 0));
    member("virtual_time_s", seconds_number(res.end));
    member("virtual_time_ps", std::to_string(res.end));
    if (res.failed && r.scenario && *res.failed < r.scenario->steps.size()) {
        const scenario::Step &s = r.scenario->steps[*res.failed];
        member("failure", "{\"file\": " + json_string(s.file) + ", \"line\": " + std::to_string(s.line) +
                              ", \"where\": " + json_string(s.where) + ", \"step\": " + json_string(s.text) +
                              ", \"expected\": " + json_string(res.expected) + ", \"seen\": " + json_string(res.seen) +
                              ", \"message\": " + json_string(res.message) + "}");
    } else if (res.rejected && !r.rejected_file.empty()) {
        member("failure", "{\"file\": " + json_string(r.rejected_file) + ", \"line\": " + std::to_string(r.rejected_line) +
                              ", \"message\": " + json_string(res.message) + "}");
    } else if (!res.ok || res.cut) {
        member("failure", "{\"message\": " + json_string(res.message) + "}");
    } else {
        member("failure", "null");
    }
    std::string measured = "[";
    for (const auto &m : res.measurements)
        measured += std::string(measured.size() > 1 ? ", " : "") + "{\"step\": " + json_string(m.step) +
                    ", \"name\": " + json_string(m.name) + ", \"value\": " + scenario::number_text(m.value) +
                    ", \"unit\": " + json_string(m.unit) + ", \"held\": " + (m.held ? "true" : "false") +
                    ", \"seen\": " + json_string(m.text) + "}";
    member("measurements", measured + "]");
    std::string printed = "[";
    for (const auto &p : res.printed) printed += std::string(printed.size() > 1 ? ", " : "") + json_string(p);
    member("printed", printed + "]");
    if (r.ride && r.ride->known) {
        const RideFigures &f = *r.ride;
        char b[512];
        std::snprintf(b, sizeof b,
                      "{\"trip_distance_m\": %u, \"longest_trip_m\": %u, \"total_distance_m\": %u, "
                      "\"top_speed_kmh\": %u, \"speed_kmh\": %u, \"time_base_ticks\": %u, \"time_base_s\": %s}",
                      f.distancia >> 6, f.distanciaMaxima >> 6, f.distanciaTotal >> 6, f.velocidadMaxima >> 6,
                      f.velocidadKH >> 6, f.time, seconds_number(vtime(f.time) * 5 * PS_PER_S / 128).c_str());
        member("ride", b);
    } else if (r.ride) {
        member("ride", "null");
    }
    if (!r.extra_json.empty()) j += "  " + r.extra_json + ",\n";
    j.erase(j.size() - 2);  // the last comma
    return j + "\n}\n";
}

std::string write_text_file(const std::string &path, const std::string &text) {
    std::string error;
    return write_file(path, text.data(), text.size(), error) ? std::string() : error;
}

}  // namespace vb
