// The operations the rest of the program performs on one device: they find
// the protocol when it is not known yet, call the matching client and leave
// the details of a failure in that protocol's reply status.

#include "device/camera.h"

#include "device/app_settings.h"
#include "device/device_http.h"
#include "device/file_log.h"
#include "device/imirvo.h"
#include "device/isapi.h"

#include <jansson.h>

#include <algorithm>

namespace
{

const char *const connection_error_text = "Ошибка соединениея с камерой";

// Parses a JSON reply; null (and a log line) when it is not JSON.
json_t *load_json(const std::string &body)
{
    json_error_t error;
    json_t *root = json_loadb(body.data(), body.size(), 0, &error);
    if (!root)
        write_log(1, "json parse error: %s", error.text);
    return root;
}

// Whether a read of `status` completed with HTTP 200: the reply came, and
// what it held was no device information when it was not taken.
bool answered(const reply_status &status)
{
    return status.code == 200;
}

bool equal_ignoring_case(const char *a, const char *b)
{
    for (; *a && *b; ++a, ++b) {
        const char x = *a >= 'a' && *a <= 'z' ? char(*a - 'a' + 'A') : *a;
        const char y = *b >= 'a' && *b <= 'z' ? char(*b - 'a' + 'A') : *b;
        if (x != y)
            return false;
    }
    return *a == *b;
}

} // namespace

bool camera::detect(bool force, bool *identified)
{
    if (identified)
        *identified = false;
    refusal.clear();
    unconfirmed = 0;
    dump();
    if (proto != proto_unknown && !force)
        return true;

    // The readers write what the device answers into this record, the
    // identity included; a record that knows its device keeps a copy to
    // check the answer against, and to go back to. Each protocol's answer is
    // checked before anything more is asked at the address.
    const bool known = knows_device();
    const camera before = known ? *this : camera();
    const std::string listed_key = before.row_key();
    const auto ours = [&] { return !known || same_device(before.serial, listed_key, *this); };
    bool found = imirvo::read_info(*this);
    if (found && ours()) {
        if (identified)
            *identified = true;
        imirvo::detect_network(*this); // its outcome does not count
        return true;
    }
    if (!found && ours()) {
        found = isapi::read_info(*this);
        if (ours()) {
            if (identified)
                *identified = found;
            return found && isapi::detect_network(*this);
        }
    }

    // An accepted document without a serial names no device.
    const std::string answered = serial.empty() ? std::string() : short_key();
    const std::string text = other_device_text(addr.ip, answered);
    write_log(1, "camera %s: %s", before.serial.c_str(), text.c_str());
    reply_status agent = agent_status;
    reply_status isapi = isapi_status;
    agent.text = text;
    isapi.text = text;
    const std::uint8_t marked = selected;
    *this = before;
    selected = marked;
    proto = proto_unknown;
    agent_status = agent;
    isapi_status = isapi;
    refusal = text;
    return false;
}

bool camera::confirm_device(guarded request)
{
    unconfirmed = 0;
    const bool known = knows_device();
    if (!known || proto == proto_unknown) {
        // The operation needs the identity only: a detection that read a
        // matching one counts even when the network settings then failed.
        bool identified = false;
        if (detect(false, &identified) || identified)
            return true;
        if (refusal.empty() && (answered(agent_status) || answered(isapi_status)))
            refusal = unidentified_text(addr.ip);
        if (!refusal.empty())
            write_log(1, "camera %s: %s", serial.c_str(), refusal.c_str());
        unconfirmed = 1;
        return false;
    }

    refusal.clear();
    dump();
    if (proto != proto_agent && proto != proto_isapi)
        return true; // the operation itself sends nothing then

    // The answer goes into a record of its own: what another device says
    // there changes nothing of this one but the reply status. The read
    // waits as long as the request it guards may take.
    camera answer;
    answer.addr = addr;
    answer.password = password;
    const bool agent = proto == proto_agent;
    const request_timeouts &waits = (agent ? agent_service : isapi_service).timeouts;
    const int timeout = request == guarded::reset   ? waits.reset
                        : request == guarded::write ? waits.write
                                                    : waits.read;
    bool read = false;
    if (agent) {
        read = imirvo::read_info(answer, timeout);
        agent_status = answer.agent_status;
    } else {
        read = isapi::read_info(answer, timeout);
        isapi_status = answer.isapi_status;
    }
    if (read && !answer.serial.empty() && same_device(serial, row_key(), answer))
        return true;

    unconfirmed = 1;
    if (read || answered(agent ? agent_status : isapi_status))
        refusal = other_device_text(addr.ip, read ? answer.short_key() : std::string());
    if (!refusal.empty())
        write_log(1, "camera %s: %s", serial.c_str(), refusal.c_str());
    else
        write_log(1, "camera %s: identity read at %s failed", serial.c_str(), addr.ip.c_str());
    return false;
}

bool camera::refresh(bool force)
{
    if (!detect(force)) {
        // Neither network request was made; say which ones for the messages.
        agent_status.path = "/system/network/lan";
        isapi_status.path = "/System/Network/interfaces";
        return false;
    }

    const bool known = !net.empty();
    bool read = true;
    if (!known) {
        if (proto == proto_agent)
            read = imirvo::detect_network(*this);
        else if (proto == proto_isapi)
            read = isapi::detect_network(*this);
        else
            return true;
    }

    if (!app_settings.UseMonitoring || proto != proto_agent)
        return known || read;
    if (!read)
        return false;

    // Monitoring does not count: the agent's status stays the outcome of the
    // requests before it.
    const reply_status saved = agent_status;
    imirvo::monitoring(*this);
    agent_status = saved;
    return true;
}

bool camera::reboot()
{
    write_log(1, "camera %s reboot", serial.c_str());
    if (!confirm_device(guarded::write))
        return false;
    bool ok = false;
    if (proto == proto_agent) {
        agent_status.clear();
        ok = imirvo::reboot(*this);
    } else if (proto == proto_isapi) {
        isapi_status.clear();
        ok = isapi::reboot(*this);
    } else {
        return false;
    }
    if (ok)
        set_reboot_timer();
    return ok;
}

bool camera::reset()
{
    write_log(1, "camera %s reset", serial.c_str());
    if (!confirm_device(guarded::reset))
        return false;
    if (proto == proto_agent) {
        agent_status.clear();
        return imirvo::reset(*this);
    }
    if (proto == proto_isapi) {
        isapi_status.clear();
        return isapi::reset(*this);
    }
    return false;
}

bool camera::upgrade(const std::wstring &file_name)
{
    write_log(1, "camera %s upgrade", serial.c_str());
    // Before the upload the write's wait, not the upload's own.
    if (!confirm_device(guarded::write))
        return false;
    if (proto == proto_agent) {
        agent_status.clear();
        return imirvo::upgrade(*this, file_name);
    }
    if (proto == proto_isapi) {
        isapi_status.clear();
        return isapi::upgrade(*this, file_name);
    }
    return false;
}

bool camera::set_network(const net_settings &settings)
{
    write_log(1, "camera %s set_network", serial.c_str());
    if (!confirm_device(guarded::write))
        return false;

    std::string document;
    std::string reply;
    bool ok = false;
    if (proto == proto_agent) {
        if (!imirvo::get_network(*this, document) || !prepare_network_imirvo(document, settings))
            return false;
        write_log(1, "prepared: %s", log_excerpt(document).c_str());
        ok = imirvo::set_network(*this, document, reply);
    } else if (proto == proto_isapi) {
        if (!isapi::get_network(*this, document) || !prepare_network_isapi(document, settings))
            return false;
        write_log(1, "prepared: %s", log_excerpt(document).c_str());
        ok = isapi::put_network(*this, document, reply);
    } else {
        return false;
    }
    write_log(1, "set_network: [%s]", log_excerpt(reply).c_str());
    return ok;
}

bool camera::sd_info()
{
    write_log(1, "camera %s sd_info", serial.c_str());
    refusal.clear();
    unconfirmed = 0;
    // SD cards are handled on agent devices only; another kind is not asked.
    // What the card read finds decides what is written next, so it too asks
    // who answers first.
    if (proto != proto_unknown && proto != proto_agent)
        return false;
    if (!confirm_device(guarded::read) || proto != proto_agent)
        return false;

    agent_status.clear();
    std::string body;
    bool ok = imirvo::sd_info(*this, body);
    write_log(3, "camera sd_info < %s", log_excerpt(body).c_str());
    if (ok) {
        if (json_t *root = load_json(body)) {
            const json_t *capacity = json_object_get(root, "capacity");
            if (json_is_integer(capacity))
                sd = json_integer_value(capacity) != 0 ? 1 : 0;
            else
                write_log(1, "json: cannot get \"capacity\"");
            json_decref(root);
        } else {
            ok = false;
        }
    }
    dump();
    return ok;
}

bool camera::sd_format()
{
    write_log(1, "camera %s sd_format", serial.c_str());
    refusal.clear();
    unconfirmed = 0;
    // SD cards are handled on agent devices only; another kind is not asked.
    if (proto != proto_unknown && proto != proto_agent)
        return false;
    if (!confirm_device(guarded::write) || proto != proto_agent)
        return false;
    std::string body;
    const bool ok = imirvo::sd_format(*this, body);
    write_log(3, "camera sd_format=%d < %s", ok ? 1 : 0, log_excerpt(body).c_str());
    return ok;
}

bool camera::sd_format_status(bool &running, int &progress)
{
    write_log(1, "camera %s sd_format_status", serial.c_str());
    refusal.clear();
    unconfirmed = 0;
    // Each poll asks who answers first: a device that took the address over
    // while the card formatted would otherwise report a format of its own.
    if (proto != proto_unknown && proto != proto_agent)
        return false;
    if (!confirm_device(guarded::read) || proto != proto_agent)
        return false;
    std::string body;
    bool ok = imirvo::sd_format_status(*this, body);
    write_log(3, "camera sd_format_status < %s", log_excerpt(body).c_str());
    if (!ok)
        return false;

    json_t *root = load_json(body);
    if (!root)
        return false;
    const json_t *percent = json_object_get(root, "progress");
    if (json_is_integer(percent))
        progress = static_cast<int>(json_integer_value(percent));
    else
        write_log(1, "json: cannot get \"progress\"");
    const json_t *state = json_object_get(root, "state");
    if (json_is_string(state))
        running = equal_ignoring_case(json_string_value(state), "FORMATTING");
    else
        write_log(1, "json: cannot get \"state\"");
    json_decref(root);
    return ok;
}

int camera::status_code() const
{
    if (proto == proto_agent)
        return agent_status.code;
    if (proto == proto_isapi)
        return isapi_status.code;
    return std::max(agent_status.code, isapi_status.code);
}

std::string camera::strerror() const
{
    // A status text may be a reply body as received.
    write_log(1, "camera::strerror proto=%d agent=%d [%s] isapi=%d [%s]", proto, agent_status.code,
              log_excerpt(agent_status.text).c_str(), isapi_status.code,
              log_excerpt(isapi_status.text).c_str());

    if (!refusal.empty())
        return refusal;

    int code = 0;
    std::string leading;
    std::string fallback;
    if (proto == proto_agent) {
        code = agent_status.code;
        leading = agent_status.text;
    } else if (proto == proto_isapi) {
        code = isapi_status.code;
        leading = isapi_status.text;
    } else if (proto == proto_unknown) {
        const reply_status &higher =
            agent_status.code > isapi_status.code ? agent_status : isapi_status;
        code = higher.code;
        fallback = higher.text;
    } else {
        return connection_error_text;
    }

    switch (code) {
    case 0:
        return leading + connection_error_text;
    case 1:
        return leading + " Не удалось прочитать файл";
    case 2:
        return leading + " Несовместимая версия AgentMirvo";
    case 401:
        return leading + " Not authorized";
    case 404:
        return leading + " Not found";
    case 500:
        return leading + " Device error";
    default:
        return leading + fallback;
    }
}

bool camera::has_agent() const
{
    return !soft_meta_version.empty() || src == src_agent;
}

void camera::toggle_selected()
{
    selected = selected ? 0 : 1;
}
