/*
 * Keeps one device's record as discovery reports it: merge folds a new report into the record in
 * groups chosen by the report's flag bits, and the copy constructor and assignment go through it
 * too, taking list_key separately since merge never copies it. short_key, same_key and same_device
 * decide whether two reports name one device, and row_key picks the key of its list row.
 * field_text turns the record into the texts of the table's numbered columns. A reboot countdown,
 * set by set_reboot_timer, freezes the reboot fields against later merges until it reaches zero.
 */
#include "device/camera.h"

#include "device/app_settings.h"
#include "device/column_def.h"
#include "device/file_log.h"
#include "device/imirvo.h"
#include "device/isapi.h"

#include <algorithm>

namespace
{
const char *const yes_text = "Да";
const char *const no_text = "Нет";

// Any nonzero flag reads as yes, not only 1.
std::string yes_no(std::uint8_t flag)
{
    return flag ? yes_text : no_text;
}
} // namespace

net_settings::net_settings(const std::string &ip, const std::string &mask,
                           const std::string &gateway, std::uint8_t dhcp)
    : ip(ip), mask(mask), gateway(gateway), dhcp(dhcp)
{
}

void net_settings::clear()
{
    ip.clear();
    mask.clear();
    gateway.clear();
    dhcp = 0;
}

// dhcp is not looked at, so a record with only the DHCP flag set still counts as empty and
// field_text shows no DHCP text for it.
bool net_settings::empty() const
{
    return ip.empty() && mask.empty() && gateway.empty();
}

void reply_status::clear()
{
    code = 0;
    path.clear();
    text.clear();
    upgrade_reply = 0;
}

// upgrade_reply is left as it was; only clear() resets it.
void reply_status::set(std::int32_t code, const std::string &text, const std::string &path)
{
    this->code = code;
    this->text = text;
    this->path = path;
}

// merge copies only the groups whose flag bits `other` carries, so fields of groups it lacks keep
// their default values here.
camera::camera(const camera &other)
{
    merge(other);
    list_key = other.list_key;
}

camera &camera::operator=(const camera &other)
{
    // Without this check clear() would also empty `other` before merge reads from it.
    if (&other != this) {
        clear(); // merge() then brings the password of `other`
        merge(other);
        list_key = other.list_key;
    }
    return *this;
}

// The password is not reset here.
void camera::clear()
{
    serial.clear();
    model.clear();
    mac.clear();
    addr.clear();
    net.clear();
    firmware_version.clear();
    hardware_version.clear();
    vendor.clear();
    activated = 0;
    sd = 0;
    src = 0;
    proto = 0;
    progress_cb = nullptr;
    progress_arg = nullptr;
    agent_version.clear();
    soft_meta_version.clear();
    agent_status.clear();
    isapi_status.clear();
    flags = 0;
    selected = 0;
    rebooted = 0;
    monitoring_valid = 0;
    brelo_address.clear();
    brelo_connected = 0;
    brelo_attached = 0;
    fcc_attached = 0;
    upstream_connected.clear();
    broadcast.clear();
    record.clear();
    manual_record = 0;
    disk_free_gb.clear();
    disk_hw_problem = 0;
    reboot_counter = 0;
    refusal.clear();
    unconfirmed = 0;
    list_key.clear();
}

void camera::merge(const camera &other)
{
    // Every step would only assign a field to itself.
    if (&other == this)
        return;

    // These are taken from every report whatever its flags; flags are ORed, so a group once
    // reported stays marked.
    password = other.password;
    flags |= other.flags;
    progress_cb = other.progress_cb;
    progress_arg = other.progress_arg;

    if (other.flags & flag_identity) {
        // Both keys before anything moves: the vendor below takes part in the key.
        const std::string our_key = short_key();
        const std::string other_key = other.short_key();
        // When the keys agree the longer serial wins, so a short serial from
        // one discovery method never replaces the full one from another. The
        // whole serial and its last 9 characters agree too: the device list
        // keeps such reports in one row, whose serial must stay whole.
        if (!same_key(our_key, other_key) || serial.size() < other.serial.size())
            serial = other.serial;

        model = other.model;
        mac = other.mac;

        // Versions, like the vendor below, are filled only while empty: the first report that has
        // one keeps it.
        if (firmware_version.empty())
            firmware_version = other.firmware_version;
        if (hardware_version.empty())
            hardware_version = other.hardware_version;

        proto = other.proto;
        addr = other.addr;
        activated = other.activated;
        sd = other.sd;
        src = other.src;
        agent_status = other.agent_status;
        isapi_status = other.isapi_status;

        if (vendor.empty())
            vendor = other.vendor;
        if (agent_version.empty())
            agent_version = other.agent_version;
        if (soft_meta_version.empty())
            soft_meta_version = other.soft_meta_version;
    }

    if (other.flags & flag_network)
        net = other.net;

    if (other.flags & flag_monitoring) {
        monitoring_valid = other.monitoring_valid;
        brelo_address = other.brelo_address;
        brelo_connected = other.brelo_connected;
        brelo_attached = other.brelo_attached;
        fcc_attached = other.fcc_attached;
        upstream_connected = other.upstream_connected;
        broadcast = other.broadcast;
        record = other.record;
        manual_record = other.manual_record;
        disk_free_gb = other.disk_free_gb;
        disk_hw_problem = other.disk_hw_problem;
    }

    // A running countdown keeps the device's row until it ends, whatever
    // discovery reports meanwhile.
    if (reboot_counter == 0) {
        rebooted = other.rebooted;
        reboot_counter = other.reboot_counter;
    }
}

std::string camera::short_key() const
{
    // A vendor shorter than three characters never compares equal to "Hik". With an empty or Hik
    // vendor, a 20-character serial gives its last 9 characters; with vendor "Axis" the whole
    // serial stays the key.
    const bool hik_vendor = vendor.empty() || vendor.compare(0, 3, "Hik") == 0;
    if (hik_vendor && serial.size() > short_key_size)
        return serial.substr(serial.size() - short_key_size);
    return serial;
}

// Keys agree when equal or when one is exactly short_key_size long and is the tail of the other,
// longer one. For example, "XY0123456789" and "123456789" agree, but two different 12-character
// serials never do, even with the same tail.
bool camera::same_key(const std::string &a, const std::string &b)
{
    const auto tail_of = [](const std::string &whole, const std::string &tail) {
        return whole.size() > short_key_size && tail.size() == short_key_size &&
               whole.compare(whole.size() - short_key_size, short_key_size, tail) == 0;
    };
    return a == b || tail_of(a, b) || tail_of(b, a);
}

bool camera::same_device(const std::string &serial, const std::string &key,
                         const std::string &answer_serial, const std::string &answer_key)
{
    // An equal serial always matches. When at least one serial is short_key_size long or shorter,
    // the keys decide: "123456789" matches a record whose key is "123456789".
    if (answer_serial == serial)
        return true;
    // Two whole serials name two devices, whatever their last 9 characters.
    if (serial.size() > short_key_size && answer_serial.size() > short_key_size)
        return false;
    return answer_key == key;
}

bool camera::same_device(const std::string &serial, const std::string &key, const camera &answer)
{
    return same_device(serial, key, answer.serial, answer.short_key());
}

std::string camera::row_key() const
{
    return list_key.empty() ? short_key() : list_key;
}

// Identity data must have been reported, and it must carry a serial.
bool camera::knows_device() const
{
    return (flags & flag_identity) && !serial.empty();
}

std::string camera::other_device_text(const std::string &address, const std::string &key)
{
    // An answer without a serial names no device, and no key.
    if (key.empty())
        return unidentified_text(address);
    return "по адресу " + address + " отвечает другая камера " + key;
}

std::string camera::unidentified_text(const std::string &address)
{
    return "по адресу " + address + " не удалось опознать камеру: нет сведений о камере";
}

void camera::normalise()
{
    // MACs reported as "aa-bb-cc" become "aa:bb:cc", so reports from different methods compare and
    // show alike.
    std::replace(mac.begin(), mac.end(), '-', ':');
    // A device seen through the agent, by source or by protocol, counts as activated whatever the
    // report said.
    if (src == src_agent || proto == proto_agent)
        activated = 1;
}

void camera::set_password(const std::string &text)
{
    password = text;
}

void camera::dump() const
{
    write_log(3, "camera: sn=%s src=%d proto=%d sd=%d activated=%d flag=%02X selected=%d",
              serial.c_str(), src, proto, sd, activated, flags, selected);
}

std::string camera::field_text(int number) const
{
    // Columns 17 to 26 come from monitoring; they show empty text until a monitoring report has
    // been marked valid.
    if (number >= 17 && number <= 26 && !monitoring_valid)
        return std::string();

    switch (number) {
    case 0:
        return short_key();
    case 1:
        return mac;
    case 2:
        return model;
    case 3:
        return vendor;
    case 4:
        return firmware_version;
    case 5:
        return addr.ip;
    case 6:
        return addr.mask;
    case 7:
        return addr.gateway;
    case 8:
        return net.empty() ? std::string() : yes_no(addr.dhcp);
    case 9:
        return net.ip;
    case 10:
        return net.mask;
    case 11:
        return net.gateway;
    case 12:
        return net.empty() ? std::string() : yes_no(net.dhcp);
    case 13:
        return yes_no(activated);
    case 14:
        return agent_version;
    case 15:
        return soft_meta_version;
    case 16:
        // A selected row gets a single space, so its cell is not empty while an unselected one is.
        return selected ? " " : "";
    case 17:
        return brelo_address;
    case 18:
        return yes_no(brelo_connected);
    case 19:
        return yes_no(brelo_attached);
    case 20:
        return yes_no(fcc_attached);
    case 21:
        return upstream_connected;
    case 22:
        return broadcast;
    case 23:
        return record;
    case 24:
        return manual_record ? "Включена запись вручную" : "";
    case 25:
        return disk_free_gb;
    case 26:
        return disk_hw_problem ? "Ошибка" : "OK";
    default:
        return std::string();
    }
}

void camera::set_reboot_timer()
{
    rebooted = 1;
    // The count comes from the global settings; while it is nonzero, merge keeps both reboot
    // fields.
    reboot_counter = app_settings.RebootRediscoveryAfter;
    write_log(4, "%s set_reboot_timer =%d", short_key().c_str(), reboot_counter);
}

void camera::set_progress(progress_fn callback, void *argument)
{
    progress_cb = callback;
    progress_arg = argument;
}

bool camera::report_progress(std::int32_t percent)
{
    // Without a callback the work goes on; otherwise the callback's answer decides whether it
    // continues.
    if (!progress_cb)
        return true;
    return progress_cb(progress_arg, percent);
}
