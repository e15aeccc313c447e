#include "cli/receiver/message_output.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "syslog/codes.h"

namespace lumbrelle {

namespace {

// Buffers are handed to the system once they hold this much.
constexpr std::size_t kFlushAt = 64 * 1024;

void AppendField(std::string& out, std::string_view field) {
    if (field.empty()) {
        out += '-';
    } else {
        AppendEscaped(out, field);
    }
}

std::string TimeOfDay(std::int64_t us) {
    const std::time_t seconds = static_cast<std::time_t>(us / 1000000);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%06d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(us % 1000000));
    return text;
}

bool WriteAll(std::FILE* file, const std::string& data) {
    return data.empty() || std::fwrite(data.data(), 1, data.size(), file) == data.size();
}

}  // namespace

std::string PriorityName(int facility, int severity) {
    return PriorityKeywords(facility, severity);
}

void AppendEscaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
}

std::string ShowLine(const ReceivedMessage& m) {
    std::string line = TimeOfDay(m.receivedUs);
    line += m.tcp ? " tcp " : " udp ";
    line += m.peer != nullptr ? m.peer->Text() : "?";
    line += ' ';
    const ParsedSyslog& p = *m.parsed;
    if (p.format == SyslogFormat::kUnparsed) {
        line += "raw ";
        AppendEscaped(line, p.text);
    } else {
        line += PriorityName(p.facility, p.severity);
        line += ' ';
        line += SyslogFormatName(p.format);
        line += ' ';
        AppendField(line, p.timestamp);
        line += ' ';
        AppendField(line, p.hostname);
        line += ' ';
        AppendField(line, p.appName);
        if (!p.procId.empty()) {
            line += '[';
            AppendEscaped(line, p.procId);
            line += ']';
        }
        if (p.format == SyslogFormat::kRfc5424) {
            line += ' ';
            AppendField(line, p.msgId);
            line += ' ';
            AppendField(line, p.structuredData);
        }
        line += ": ";
        AppendEscaped(line, p.text);
    }
    if (m.truncated) line += " [truncated]";
    return line;
}

std::string JsonLine(const ReceivedMessage& m) {
    const ParsedSyslog& p = *m.parsed;
    nlohmann::ordered_json j;
    j["received_us"] = m.receivedUs;
    j["transport"] = m.tcp ? "tcp" : "udp";
    j["peer"] = m.peer != nullptr ? m.peer->Text() : "";
    j["format"] = SyslogFormatName(p.format);
    if (p.format != SyslogFormat::kUnparsed) {
        j["pri"] = p.pri;
        j["facility"] = p.facility;
        j["severity"] = p.severity;
        if (p.format == SyslogFormat::kRfc5424) j["version"] = p.version;
        j["timestamp"] = p.timestamp;
        j["hostname"] = p.hostname;
        j["app_name"] = p.appName;
        j["procid"] = p.procId;
        if (p.format == SyslogFormat::kRfc5424) {
            j["msgid"] = p.msgId;
            j["structured_data"] = p.structuredData;
        } else {
            j["tag"] = p.tag;
        }
    }
    j["text"] = p.text;
    if (m.truncated) j["truncated"] = true;
    if (m.mark != nullptr && m.mark->kind == MarkScan::kFound) {
        j["mark"] = {{"run", FormatRunId(m.mark->mark.run)},
                     {"seq", m.mark->mark.seq},
                     {"time_us", m.mark->mark.timeUs}};
    } else if (m.mark != nullptr && m.mark->kind == MarkScan::kMalformed) {
        j["mark"] = "malformed";
    }
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

MessageOutput::MessageOutput(bool show, std::FILE* out, const std::string& jsonlPath)
    : show_(show), out_(out), jsonlPath_(jsonlPath) {
    if (!jsonlPath.empty()) {
        jsonl_ = std::fopen(jsonlPath.c_str(), "we");
        if (jsonl_ == nullptr)
            throw std::runtime_error("cannot write " + jsonlPath + ": " + std::strerror(errno));
    }
}

MessageOutput::~MessageOutput() {
    Flush();
    if (jsonl_ != nullptr) std::fclose(jsonl_);
}

void MessageOutput::Write(const ReceivedMessage& message) {
    if (show_) {
        showBuffer_ += ShowLine(message);
        showBuffer_ += '\n';
    }
    if (jsonl_ != nullptr) {
        jsonlBuffer_ += JsonLine(message);
        jsonlBuffer_ += '\n';
    }
    if (showBuffer_.size() >= kFlushAt || jsonlBuffer_.size() >= kFlushAt) Flush();
}

std::string MessageOutput::Flush() {
    std::string error;
    if (show_ && !(WriteAll(out_, showBuffer_) && std::fflush(out_) == 0) && !failed_)
        error = std::string("writing the message lines failed: ") + std::strerror(errno);
    showBuffer_.clear();
    if (jsonl_ != nullptr && !(WriteAll(jsonl_, jsonlBuffer_) && std::fflush(jsonl_) == 0) &&
        !failed_)
        error = "writing " + jsonlPath_ + " failed: " + std::strerror(errno);
    jsonlBuffer_.clear();
    // One report per failure is enough; the lines after it are lost the same way.
    if (!error.empty()) failed_ = true;
    return error;
}

}  // namespace lumbrelle
