/*
 * Validates fault specs from JSON into Fault records, keeps them in insertion order under one
 * mutex, and gives each request that asks a copy of the first matching fault. add rejects unknown
 * fields and conflicting combinations before taking the lock, so a refused spec leaves the list
 * untouched. take counts hits and erases a fault once its remaining uses reach zero; remove, clear
 * and list let the control interface inspect and reset the set. describe turns a fault back into
 * JSON shaped like the spec that created it.
 */
#include "standin/FaultInjector.h"

#include <algorithm>
#include <cctype>

namespace kestrin {

Value Fault::describe() const {
    Value out = {{"id", id}, {"match", target}, {"hits", hits}};
    if (file) out["file"] = *file;
    if (status) {
        out["status"] = *status;
        out["body"] = body;
        out["contentType"] = contentType;
    }
    if (statCode) out["stat"] = {{"code", *statCode}, {"message", statMessage}};
    if (delaySeconds > 0) out["delay"] = delaySeconds;
    if (dropAfter) out["drop"] = *dropAfter;
    if (loseAnswer) out["lose"] = true;
    if (!headers.empty()) {
        out["headers"] = Value::object();
        for (const auto& [name, value] : headers) out["headers"][name] = value;
    }
    // A fault with two uses left shows "times": 2; an unlimited one shows "always".
    out["times"] = remaining ? Value(*remaining) : Value("always");
    return out;
}

std::optional<uint64_t> FaultInjector::add(const Value& spec, std::string& error) {
    if (!spec.is_object()) {
        error = "a fault is a JSON object";
        return std::nullopt;
    }
    // Any other field is refused, so a misspelt field such as "stauts" fails instead of installing
    // a fault that does nothing.
    static const char* const known[] = {"match",       "file",    "status", "body",
                                        "contentType", "headers", "stat",   "delay",
                                        "drop",        "lose",    "times"};
    for (const auto& item : spec.items()) {
        const std::string& key = item.key();
        if (std::find_if(std::begin(known), std::end(known),
                         [&](const char* k) { return key == k; }) == std::end(known)) {
            error = "unknown fault field " + key;
            return std::nullopt;
        }
    }
    Fault fault;
    if (!spec.contains("match") || !spec["match"].is_string() ||
        spec["match"].get<std::string>().empty()) {
        error = "\"match\" names an API method, \"upload\", an OAuth step or \"*\"";
        return std::nullopt;
    }
    fault.target = spec["match"];
    if (spec.contains("file")) {
        if (!spec["file"].is_string()) {
            error = "\"file\" is a file name";
            return std::nullopt;
        }
        fault.file = spec["file"].get<std::string>();
    }
    // Counts the mutually exclusive ways of answering; "delay" is not counted because it combines
    // with any of them.
    int actions = 0;
    if (spec.contains("status")) {
        if (!spec["status"].is_number_integer() || spec["status"] < 100 || spec["status"] > 599) {
            error = "\"status\" is an HTTP status from 100 to 599";
            return std::nullopt;
        }
        fault.status = spec["status"].get<int>();
        fault.body = spec.value("body", "");
        fault.contentType = spec.value("contentType", "text/plain");
        ++actions;
    }
    if (spec.contains("stat")) {
        const Value& stat = spec["stat"];
        if (!stat.is_object() || !stat.contains("code") || !stat["code"].is_number_integer()) {
            error = "\"stat\" is {\"code\": N, \"message\": \"...\"}";
            return std::nullopt;
        }
        fault.statCode = stat["code"].get<int>();
        fault.statMessage = stat.value("message", "system error");
        ++actions;
    }
    if (spec.contains("drop")) {
        if (!spec["drop"].is_number_unsigned()) {
            error = "\"drop\" is a byte count";
            return std::nullopt;
        }
        fault.dropAfter = spec["drop"].get<uint64_t>();
        ++actions;
    }
    // Must follow the "status" step, since headers are accepted only when fault.status is already
    // set.
    if (spec.contains("headers")) {
        const Value& headers = spec["headers"];
        if (!fault.status || !headers.is_object()) {
            error = "\"headers\" is an object of header fields, with \"status\"";
            return std::nullopt;
        }
        for (const auto& [name, value] : headers.items()) {
            // Names are limited to letters, digits and '-', and values may not hold CR or LF, so
            // no header can split into extra lines of the answer.
            const bool token = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
            });
            if (!token || !value.is_string() ||
                value.get<std::string>().find_first_of("\r\n") != std::string::npos) {
                error = "header \"" + name + "\" is not a field name with a one-line text value";
                return std::nullopt;
            }
            fault.headers.emplace_back(name, value.get<std::string>());
        }
    }
    if (spec.contains("lose")) {
        // "lose": true needs "match" to be exactly "upload"; "lose": false is accepted anywhere
        // and adds no action.
        if (!spec["lose"].is_boolean() || (spec["lose"] && spec.value("match", "") != "upload")) {
            error = "\"lose\" is true or false, for \"upload\" only";
            return std::nullopt;
        }
        fault.loseAnswer = spec["lose"].get<bool>();
        if (fault.loseAnswer) ++actions;
    }
    if (spec.contains("delay")) {
        if (!spec["delay"].is_number() || spec["delay"] < 0 || spec["delay"] > 3600) {
            error = "\"delay\" is seconds from 0 to 3600";
            return std::nullopt;
        }
        fault.delaySeconds = spec["delay"].get<double>();
    }
    // For example {"status": 503, "drop": 10} fails here, while {"status": 503, "delay": 2} is
    // accepted.
    if (actions > 1) {
        error = "choose one of \"status\", \"stat\", \"drop\" and \"lose\"";
        return std::nullopt;
    }
    // A spec whose only field besides "match" is "delay": 0 neither acts nor waits, so it is
    // refused.
    if (actions == 0 && fault.delaySeconds <= 0) {
        error = "a fault needs \"status\", \"stat\", \"drop\", \"lose\" or \"delay\"";
        return std::nullopt;
    }
    // Without "times" a fault hits once.
    fault.remaining = 1;
    if (spec.contains("times")) {
        const Value& times = spec["times"];
        if (times == "always") {
            fault.remaining.reset();
        } else if (times == "once") {
            fault.remaining = 1;
        } else if (times.is_number_unsigned() && times.get<uint64_t>() > 0) {
            fault.remaining = times.get<uint64_t>();
        } else {
            error = "\"times\" is a positive count, \"once\" or \"always\"";
            return std::nullopt;
        }
    }
    // Ids come from a counter starting at 1 that never goes back, so the id of a removed fault is
    // not handed out again.
    std::lock_guard lock(mutex_);
    fault.id = nextId_++;
    faults_.push_back(fault);
    return fault.id;
}

std::optional<Fault> FaultInjector::take(const std::string& target, const std::string& fileName) {
    std::lock_guard lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        // "*" matches every target; a fault with a file name also needs an equal file name, while
        // one without matches any file.
        if (it->target != "*" && it->target != target) continue;
        if (it->file && *it->file != fileName) continue;
        ++it->hits;
        // The copy is taken after hits rises but before remaining falls, so a once-only fault
        // comes back with remaining 1 and hits 1 although it has just been erased.
        Fault hit = *it;
        // An empty remaining means unlimited, so such a fault is never erased here.
        if (it->remaining && --*it->remaining == 0) faults_.erase(it);
        return hit;
    }
    return std::nullopt;
}

void FaultInjector::clear() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

// False when no fault has that id, for example one already used up by take.
bool FaultInjector::remove(uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(faults_.begin(), faults_.end(),
                           [&](const Fault& fault) { return fault.id == id; });
    if (it == faults_.end()) return false;
    faults_.erase(it);
    return true;
}

Value FaultInjector::list() const {
    std::lock_guard lock(mutex_);
    Value out = Value::array();
    for (const auto& fault : faults_) out.push_back(fault.describe());
    return out;
}

}  // namespace kestrin
