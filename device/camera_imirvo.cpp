// Readers and the writer of the device agent's JSON documents.

#include "device/camera.h"

#include "device/file_log.h"

#include <jansson.h>

#include <cctype>
#include <charconv>
#include <system_error>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace
{

// Drops one reference through json_decref, so each json_ptr owns the single reference that
// json_loadb returned and releases it on every return path, including the early returns of the
// readers below.
struct json_deleter {
    void operator()(json_t *j) const { json_decref(j); }
};
using json_ptr = std::unique_ptr<json_t, json_deleter>;

// Parses one reply; null (with the parser's error logged) when it is not JSON.
json_ptr parse_logged(const char *body, std::size_t length)
{
    json_error_t error;
    // A null body never reaches json_loadb, so `error` is never filled in that case; that is why
    // the log line reads error.text only when a body was given.
    json_ptr root(body ? json_loadb(body, length, 0, &error) : nullptr);
    if (!root)
        write_log(1, "json parse error: %s", body ? error.text : "no body");
    return root;
}

json_ptr parse_logged(const char *body)
{
    // The length is measured only for a non-null body; a null body goes on with length 0 and gives
    // a null root.
    return parse_logged(body, body ? std::strlen(body) : 0);
}

// A member of the top-level object; null when the root is no object.
json_t *member(json_t *root, const char *name)
{
    // Guards against a root that is an array or a scalar. The readers chain this into
    // json_string_value and json_is_true, which give null and false for a missing member.
    return json_is_object(root) ? json_object_get(root, name) : nullptr;
}

const char *yes_no(bool flag)
{
    // Builds the "Да / Нет" pairs of the monitoring fields.
    return flag ? "Да" : "Нет";
}

// User texts that replace the agent's "reboot_required" and "reboot_pending" status keywords.
const char *const reboot_required_text = "Требуется перезагрузка";
const char *const reboot_pending_text = "Ожидается перезагрузка";

// The agent's version text read as: character, integer, character, integer,
// character, integer, each after optional white space, stopping at the first
// item that cannot be read. Integers not read stay 0, characters not read
// stay '\0' (which matches nothing).
struct agent_version_parts {
    char c1 = 0, c2 = 0, c3 = 0;
    long long x = 0, y = 0, z = 0;
};

// Traced for "V2.6.26": c1 'V', x 2, c2 '.', y 6, c3 '.', z 26. For "2.6.26", c1 takes '2' and x
// fails at '.', so x, y and z stay 0.
agent_version_parts read_agent_version(const std::string &text)
{
    agent_version_parts v;
    const char *p = text.c_str();
    auto skip_blank = [&p] {
        while (*p && std::isspace(static_cast<unsigned char>(*p)))
            ++p;
    };
    auto read_char = [&](char &c) {
        skip_blank();
        if (!*p)
            return false;
        c = *p++;
        return true;
    };
    auto read_int = [&](long long &out) {
        skip_blank();
        const char *q = p;
        bool negative = false;
        if (*q == '+' || *q == '-')
            negative = *q++ == '-';
        if (!std::isdigit(static_cast<unsigned char>(*q)))
            return false;
        long long value = 0;
        for (; std::isdigit(static_cast<unsigned char>(*q)); ++q)
            if (value < INT_MAX) // saturate: a hostile text must not overflow
                value = value * 10 + (*q - '0');
        if (value > INT_MAX)
            value = INT_MAX;
        out = negative ? -value : value;
        p = q;
        return true;
    };
    // The && chain stops at the first item that fails, which leaves the later parts at their
    // defaults.
    read_char(v.c1) && read_int(v.x) && read_char(v.c2) && read_int(v.y) && read_char(v.c3) &&
        read_int(v.z);
    return v;
}

// Minimum agent version 2.6.26.
constexpr long long agent_version_limit = 0x20619;

// "%c" of a character that may be '\0' would end the log line early.
std::string char_text(char c)
{
    return c ? std::string(1, c) : std::string();
}

// The start both status-reply readers share: a reply that is no JSON becomes
// the status text as it stands; otherwise `text` gets the text of its
// "status" member. Null when there is no such text to act on.
json_ptr read_status(const std::string &body, reply_status &status, std::string &text)
{
    // The explicit length lets a reply body be read without relying on a terminating zero.
    json_ptr root = parse_logged(body.data(), body.size());
    if (!root) {
        // Non-JSON text becomes the status text as it stands; a JSON reply without a string
        // "status" leaves the text empty, as the caller cleared it.
        status.text = body;
        return nullptr;
    }
    json_t *member_status = member(root.get(), "status");
    if (!member_status) {
        write_log(4, "json: cannot get \"%s\"", "status");
        return nullptr;
    }
    const char *value = json_string_value(member_status);
    if (!value)
        return nullptr;
    text = value;
    return root;
}

} // namespace

bool camera::parse_info_imirvo(const char *body)
{
    // Even a body that is not JSON still sets proto 1 and normalises. The false result tells the
    // caller that no identity was taken, and flags stay untouched.
    json_ptr root = parse_logged(body);
    if (!root) {
        normalise();
        proto = proto_agent;
        return false;
    }

    struct text_member {
        const char *name;
        std::string camera::*field;
    };
    static const text_member members[] = {
        {"firmware_version", &camera::firmware_version},
        {"hardware_version", &camera::hardware_version},
        {"mac", &camera::mac},
        {"model", &camera::model},
        {"serial", &camera::serial},
        {"vendor", &camera::vendor},
        {"agent_version", &camera::agent_version},
        {"soft_meta_version", &camera::soft_meta_version},
    };
    bool complete = true;
    for (const text_member &m : members) {
        const char *value = json_string_value(member(root.get(), m.name));
        // Present members are written even when others are missing, so an incomplete document
        // still updates those fields of the record.
        if (value)
            this->*m.field = value;
        else {
            write_log(1, "json: cannot get \"%s\"", m.name);
            complete = false;
        }
    }

    // Runs after the members are copied, so a "-"-separated MAC from the document ends up
    // ":"-separated.
    normalise();
    proto = proto_agent;
    if (!complete)
        return false;

    if (!agent_version.empty()) {
        const agent_version_parts v = read_agent_version(agent_version);
        // V2.6.26 gives 2*65536 + 6*256 + 26 = 0x2061A, just above the limit 0x20619, which is
        // what V2.6.25 gives; that version is therefore refused.
        const long long code = v.x * 65536 + v.y * 256 + v.z;
        const bool compatible = code > agent_version_limit;
        write_log(4, "SN %s Agent version %s%lld%s%lld%s%lld [%06llX] compatible=%d",
                  short_key().c_str(), char_text(v.c1).c_str(), v.x, char_text(v.c2).c_str(), v.y,
                  char_text(v.c3).c_str(), v.z, static_cast<unsigned long long>(code) & 0xFFFFFFFFu,
                  compatible ? 1 : 0);
        // Only a "V"/"v" version with two dots is judged. Any other form, or an empty
        // agent_version, passes as compatible.
        if ((v.c1 == 'V' || v.c1 == 'v') && v.c2 == '.' && v.c3 == '.' && !compatible) {
            agent_status.code = 2;
            proto = proto_unknown;
            return false;
        }
    }

    flags |= flag_identity;
    return true;
}

bool camera::parse_network_imirvo(const char *body)
{
    // A body that is not JSON keeps the old `net` values, yet it still counts as known network
    // settings.
    json_ptr root = parse_logged(body);
    if (root) {
        struct text_member {
            const char *name;
            std::string net_settings::*field;
        };
        static const text_member members[] = {
            {"ipaddr", &net_settings::ip},
            {"netmask", &net_settings::mask},
            {"gateway", &net_settings::gateway},
        };
        for (const text_member &m : members) {
            const char *value = json_string_value(member(root.get(), m.name));
            if (value)
                net.*m.field = value;
            else
                write_log(1, "json: cannot get \"%s\"", m.name);
        }
        // A missing or non-boolean "dhcp_enabled" sets DHCP 0. Unlike the texts, it does not keep
        // the old value.
        net.dhcp = json_is_true(member(root.get(), "dhcp_enabled")) ? 1 : 0;
    }
    normalise();
    flags |= flag_network;
    return true;
}

bool camera::parse_monitoring_imirvo(const char *body)
{
    // Stays false for a body that is not JSON. Bit 2 is still set below, so flags say monitoring
    // was read, while monitoring_valid says whether it was complete.
    bool complete = false;
    json_ptr root = parse_logged(body);
    if (root) {
        complete = true;
        json_t *const doc = root.get();
        // `logged` false lets "disk_free_gb" be missing without a log line, though it still makes
        // the document incomplete.
        auto present = [&](const char *name, bool logged = true) {
            json_t *value = member(doc, name);
            if (!value) {
                if (logged)
                    write_log(1, "json: cannot get \"%s\"", name);
                complete = false;
            }
            return value;
        };
        auto flag = [&](const char *name, std::uint8_t &field) {
            if (json_t *value = present(name))
                field = json_is_true(value) ? 1 : 0;
        };
        // Both members are looked up, so each missing one is logged and marks the document
        // incomplete. The field is written when either member exists. Example: "broadcast" true
        // and "broadcast.sub" missing give "Да / Нет" and complete false.
        auto pair = [&](const char *main_name, const char *sub_name, std::string &field) {
            json_t *main_value = present(main_name);
            json_t *sub_value = present(sub_name);
            if (main_value || sub_value) {
                field = yes_no(json_is_true(main_value));
                field += " / ";
                field += yes_no(json_is_true(sub_value));
            }
        };

        // A "brelo_address" that is not a string counts as missing, and the old address stays.
        json_t *address = member(doc, "brelo_address");
        if (json_is_string(address))
            brelo_address = json_string_value(address);
        else {
            write_log(1, "json: cannot get \"%s\"", "brelo_address");
            complete = false;
        }
        flag("brelo_connected", brelo_connected);
        flag("brelo_attached", brelo_attached);
        flag("fcc_attached", fcc_attached);
        pair("upstream_connected", "upstream_connected.sub", upstream_connected);
        pair("broadcast", "broadcast.sub", broadcast);
        pair("record", "record.sub", record);
        flag("manual_record", manual_record);
        if (json_t *value = present("disk_free_gb", false)) {
            // Two decimals with a point whatever the user's locale (the
            // application sets the C library's locale from the environment).
            char text[400]; // room for the largest double with two decimals
            // json_number_value gives 0.0 for a non-number, shown as "0.00"; 3.5 gives "3.50".
            // When to_chars fails, the assign below takes an empty range, so the text becomes
            // empty.
            const std::to_chars_result r = std::to_chars(
                text, text + sizeof text, json_number_value(value), std::chars_format::fixed, 2);
            disk_free_gb.assign(text, r.ec == std::errc() ? r.ptr : text);
        }
        flag("disk_hw_problem", disk_hw_problem);
    }
    flags |= flag_monitoring;
    monitoring_valid = complete ? 1 : 0;
    return complete;
}

void camera::parse_error_imirvo(const std::string &body)
{
    // Cleared first so that a JSON reply without a usable "status" leaves no stale text behind.
    agent_status.text.clear();
    agent_status.upgrade_reply = 0;

    std::string text;
    const json_ptr root = read_status(body, agent_status, text);
    if (!root)
        return;
    if (text == "reboot_required")
        agent_status.text = reboot_required_text;
    else if (text == "reboot_pending") {
        agent_status.text = reboot_pending_text;
        set_reboot_timer();
    } else
        agent_status.text = text;
}

void camera::parse_error_imirvo_upgrade(const std::string &body)
{
    // Marks the status as the reply to a firmware upload before reading it; the shared reader may
    // replace the text with a raw non-JSON body.
    agent_status.text.clear();
    agent_status.upgrade_reply = 1;

    std::string text;
    const json_ptr root = read_status(body, agent_status, text);
    if (!root)
        return;
    if (text == "reboot_required")
        agent_status.text = reboot_required_text;
    else if (agent_status.code == 400 && text == "error") {
        const char *errmsg = json_string_value(member(root.get(), "errmsg"));
        agent_status.text = errmsg ? errmsg : reboot_required_text;
    } else if (text == "reboot_pending") {
        agent_status.text = reboot_pending_text;
        set_reboot_timer();
    } else
        agent_status.text = text;
}

bool camera::prepare_network_imirvo(std::string &document, const net_settings &settings)
{
    json_error_t error;
    // Parses a copy of the text, so `document` is replaced only by the reserialisation below.
    json_ptr root(json_loadb(document.data(), document.size(), 0, &error));
    if (!root) {
        write_log(1, "camera::prepare_network_imirvo parse error: %s", error.text);
        return false;
    }

    bool complete = true;
    const std::pair<const char *, const std::string *> texts[] = {
        {"gateway", &settings.gateway},
        {"ipaddr", &settings.ip},
        {"netmask", &settings.mask},
    };
    for (const auto &t : texts) {
        json_t *value = member(root.get(), t.first);
        // json_string_set refuses text that is not UTF-8: then it stays unreplaced.
        if (!json_is_string(value) || json_string_set(value, t.second->c_str()) != 0) {
            write_log(1, "cannot find string %s", t.first);
            complete = false;
            continue;
        }
        write_log(1, "value %s: -> %s", t.first, t.second->c_str());
    }

    const char *const dhcp_name = "dhcp_enabled";
    json_t *dhcp = member(root.get(), dhcp_name);
    if (json_is_boolean(dhcp)) {
        const bool on = settings.dhcp != 0;
        // The old boolean is swapped for a new one; json_object_set_new takes over the new value's
        // reference.
        json_object_set_new(root.get(), dhcp_name, json_boolean(on));
        write_log(1, "value %s: -> %d", dhcp_name, on ? 1 : 0);
    } else {
        write_log(1, "cannot find boolean %s", dhcp_name);
        complete = false;
    }

    // json_dumps returns heap text that must go back through free. When it returns null, the
    // result is false and `document` stays as it was, even though the parsed copy was edited.
    char *text = json_dumps(root.get(), JSON_COMPACT);
    if (!text)
        return false;
    // The outgoing document is also echoed to standard output and flushed at once.
    std::printf(">>> %s\n", text);
    std::fflush(stdout);
    document = text;
    free(text);
    return complete;
}
