#pragma once
// The record of one device, whatever its kind and however it was found, and
// its two companion records.
//
// Texts are byte strings (std::string holding UTF-8 or ASCII); the models and
// the widgets convert them to QString at their edge. Flags are 8-bit values,
// 0 or 1. Reply bodies handed to the readers are zero-terminated UTF-8 texts.
//
// A record has no lock of its own: one thread uses it at a time. Copies cross
// threads (jobs, signals, workers); the device list model guards the records
// it stores. Stored records are updated by merging into them, never by
// assigning a whole record.

#include <cstddef>
#include <cstdint>
#include <string>

// IPv4 settings of one interface: dotted-decimal texts and the DHCP flag.
struct net_settings {
    std::string ip;
    std::string mask;
    std::string gateway;
    std::uint8_t dhcp = 0;

    net_settings() = default;
    net_settings(const std::string &ip, const std::string &mask, const std::string &gateway,
                 std::uint8_t dhcp);

    // Empties the three texts and sets DHCP 0.
    void clear();

    // True when ip, mask and gateway are all empty; DHCP is not looked at.
    bool empty() const;
};

// Outcome of the last request over one protocol.
//   code: libcurl's error code when the transfer failed, else the HTTP status;
//         the device layer also stores 1 (a file to upload cannot be read) and
//         2 (the device agent is too old).
//   path: path or URL of the request.
//   text: libcurl's error text, the device's status text, or a user message.
//   upgrade_reply: the last agent reply answered a firmware upload.
struct reply_status {
    std::int32_t code = 0;
    std::string path;
    std::string text;
    std::uint8_t upgrade_reply = 0;

    // Back to code 0, empty texts, flag 0.
    void clear();

    // Sets code, text and path; upgrade_reply stays as it is.
    void set(std::int32_t code, const std::string &text, const std::string &path);
};

// Receiver of firmware-upload progress: (argument, percent) -> may the upload
// go on. False cancels the upload. Called on the uploading thread.
using progress_fn = bool (*)(void *arg, std::int32_t percent);

struct camera {
    // Bits of camera.flags.
    static constexpr std::uint32_t flag_identity = 1u << 0;   // identity known
    static constexpr std::uint32_t flag_network = 1u << 1;    // camera.net known
    static constexpr std::uint32_t flag_monitoring = 1u << 2; // monitoring values present

    // Values of camera.src.
    static constexpr std::int32_t src_none = 0;
    static constexpr std::int32_t src_sadp = 1;
    static constexpr std::int32_t src_probe = 2;
    static constexpr std::int32_t src_agent = 3;
    static constexpr std::int32_t src_scan = 4;

    // Values of camera.proto.
    static constexpr std::int32_t proto_unknown = 0;
    static constexpr std::int32_t proto_agent = 1;
    static constexpr std::int32_t proto_isapi = 2;

    // The length of the short key cut from a longer serial.
    static constexpr std::size_t short_key_size = 9;

    std::string serial;
    std::string model;
    std::string mac;   // ":"-separated after normalise()
    net_settings addr; // where the system reaches the device
    net_settings net;  // settings read from the device
    std::string firmware_version;
    std::string hardware_version;
    std::string vendor;
    std::uint8_t activated = 0;
    std::uint8_t sd = 0;               // an SD card is present
    std::int32_t src = 0;              // discovery source, src_*
    std::int32_t proto = 0;            // protocol, proto_*
    progress_fn progress_cb = nullptr; // borrowed; see set_progress()
    void *progress_arg = nullptr;      // borrowed
    std::string password;              // HTTP user "admin", SADP activation
    std::string agent_version;
    std::string soft_meta_version; // not empty: the device runs the agent
    reply_status agent_status;
    reply_status isapi_status;
    std::uint32_t flags = 0;   // flag_* bits
    std::uint8_t selected = 0; // marked for mass configuration; never copied
    std::uint8_t rebooted = 0; // a reboot is pending
    std::uint8_t monitoring_valid = 0;
    std::string brelo_address;
    std::uint8_t brelo_connected = 0;
    std::uint8_t brelo_attached = 0;
    std::uint8_t fcc_attached = 0;
    std::string upstream_connected; // "Да / Нет" form
    std::string broadcast;          // "Да / Нет" form
    std::string record;             // "Да / Нет" form
    std::uint8_t manual_record = 0;
    std::string disk_free_gb; // "%.2f"
    std::uint8_t disk_hw_problem = 0;
    std::int32_t reboot_counter = 0; // seconds left of the reboot countdown
    // Why the last operation sent nothing to the address: another device
    // answers there, or the answer names no device; empty otherwise. Set by
    // detect() and by the operations that confirm the device first, read
    // through strerror(); like `selected`, never copied.
    std::string refusal;
    // The last operation stopped at its confirmation (confirm_device()):
    // refused, or the read that was to identify the device failed; nothing
    // was sent. Never copied.
    std::uint8_t unconfirmed = 0;
    // The key the device list keeps this device under: the short key of the
    // report that first listed it, which stays while the record's own short
    // key may change (see JornModel::find_camera()). Set by the list, kept
    // by copies; empty for a record the list has not stored.
    std::string list_key;

    // ---- The record's own services (camera.cpp) ----

    // Every text empty, every number and flag 0, both pointers null.
    camera() = default;

    // An empty record into which `other` is merged: fields travel only with
    // the flag bits that vouch for them, and the copy is never selected.
    camera(const camera &other);

    // The same as a copy: this record becomes an empty record (password
    // included) into which `other` is merged. Safe for self-assignment.
    camera &operator=(const camera &other);

    // Back to default construction, except the password, which stays.
    void clear();

    // Merges a newer report of the same device into this record: password,
    // progress receiver and flags always; identity fields with bit 0, the
    // device network settings with bit 1, monitoring values with bit 2; the
    // reboot mark only while our countdown is 0. Never touches `selected`.
    // `other` may be this record itself.
    void merge(const camera &other);

    // The key of the device in the list, the selection and the messages: the
    // last 9 characters of the serial when the vendor is empty or begins with
    // "Hik" and the serial is longer than 9 characters, else the whole serial.
    std::string short_key() const;

    // Whether two short keys name one device: they are equal, or one is a
    // serial longer than 9 characters and the other its last 9 characters,
    // the two keys that serial gets from different vendors (a device seen
    // without a vendor and read with its brand's).
    static bool same_key(const std::string &a, const std::string &b);

    // The one rule of identity, shared by the device list's look-up: whether
    // an answer with `answer_serial` and the short key `answer_key` is the
    // device listed under `key` whose record holds `serial`. It is when the
    // serials are equal; or, unless both serials are whole ones longer than
    // 9 characters, when the answer's short key is the listed key. So a row
    // listed under the last 9 characters of a whole serial takes an answer
    // with those 9 characters whatever vendor either side reports, two whole
    // serials are two devices, and a device whose serial is 9 characters is
    // not a camera whose serial ends in them when that camera is listed
    // under its whole serial. An address is only where a device was:
    // whatever answers there is checked with this before anything is sent.
    static bool same_device(const std::string &serial, const std::string &key,
                            const std::string &answer_serial, const std::string &answer_key);
    static bool same_device(const std::string &serial, const std::string &key,
                            const camera &answer);

    // The key to check answers for this record against: list_key, or the
    // short key of a record the list has not stored.
    std::string row_key() const;

    // The record names its device: identity bit and a serial.
    bool knows_device() const;

    // The user text that ends the line of a device whose address another
    // device answers: "по адресу <address> отвечает другая камера <key>";
    // for an answer without a key (no serial), unidentified_text().
    static std::string other_device_text(const std::string &address, const std::string &key);

    // The text for an answer at `address` that names no device (no serial,
    // or no device information at all, such as some other web server's
    // page): "по адресу <address> не удалось опознать камеру: нет сведений
    // о камере".
    static std::string unidentified_text(const std::string &address);

    // "-" in the MAC becomes ":"; a device found by the agent broadcast or
    // speaking the agent protocol counts as activated. Called by every reader.
    void normalise();

    void set_password(const std::string &text);

    // One info line with serial, source, protocol, SD, activation, flags and
    // selection to the file log.
    void dump() const;

    // Numbers of field_text(): what the column tables show and the address
    // fields are filled from. `addr` is where the device is reached, `net`
    // what the device itself has.
    enum field : int {
        field_key = 0,
        field_mac = 1,
        field_model = 2,
        field_vendor = 3,
        field_firmware = 4,
        field_addr_ip = 5,
        field_addr_mask = 6,
        field_addr_gateway = 7,
        field_addr_dhcp = 8,
        field_net_ip = 9,
        field_net_mask = 10,
        field_net_gateway = 11,
        field_net_dhcp = 12,
        field_activated = 13,
        field_agent_version = 14,
        field_meta_version = 15,
        field_selected = 16,
        field_brelo_address = 17,
        field_brelo_connected = 18,
        field_brelo_attached = 19,
        field_fcc_attached = 20,
        field_upstream = 21,
        field_broadcast = 22,
        field_record = 23,
        field_manual_record = 24,
        field_disk_free = 25,
        field_disk_problem = 26,
    };

    // Display text of field `number` (0..26) for the column tables and the
    // address fields; any other number gives an empty text.
    std::string field_text(int number) const;

    // Starts the reboot countdown: rebooted 1, counter from
    // app_settings.RebootRediscoveryAfter.
    void set_reboot_timer();

    // Installs the upload progress receiver; both are borrowed and must
    // outlive the operation that calls them.
    void set_progress(progress_fn callback, void *argument);

    // Hands a percentage to the receiver and returns its answer; true when
    // none is installed. False means: abort the upload.
    bool report_progress(std::int32_t percent);

    // ---- Device agent documents (camera_imirvo.cpp) ----

    // Device information: fills the identity, sets proto 1; true and flags
    // bit 0 only for a complete document from an agent of 2.6.26 or later
    // (too old: agent_status.code 2, proto 0).
    bool parse_info_imirvo(const char *body);

    // Network settings into `net`; keeps old values for missing members or a
    // body that is not JSON. Always sets flags bit 1 and returns true.
    bool parse_network_imirvo(const char *body);

    // Monitoring values; sets flags bit 2 and monitoring_valid = the result
    // (true only for a complete document).
    bool parse_monitoring_imirvo(const char *body);

    // Status reply to a PUT: sets agent_status.text, upgrade_reply 0; a
    // "reboot_pending" starts the reboot countdown.
    void parse_error_imirvo(const std::string &body);

    // The same for the reply to a firmware upload (upgrade_reply 1, "errmsg").
    void parse_error_imirvo_upgrade(const std::string &body);

    // Replaces "gateway", "ipaddr", "netmask" and "dhcp_enabled" of the
    // device's own network document by `settings` and reserialises it
    // compactly; true only when all four existed with the right types.
    // A document that does not parse stays unchanged.
    static bool prepare_network_imirvo(std::string &document, const net_settings &settings);

    // ---- ISAPI documents (camera_isapi.cpp) ----

    // DeviceInfo: fills the identity; on success proto 2 and flags bit 0.
    bool parse_info_isapi(const char *body);

    // NetworkInterfaceList: fills `net`; on success flags bit 1.
    bool parse_network_isapi(const char *body);

    // ResponseStatus of a PUT or upload: sets isapi_status.text; an
    // "autoReboot" starts the reboot countdown.
    void parse_error_isapi(const std::string &body);

    // Edits the device's own IPAddress document with `settings` and reprints
    // it; true only when the root is "IPAddress" and all four elements exist.
    // A document that does not parse stays unchanged.
    static bool prepare_network_isapi(std::string &document, const net_settings &settings);

    // ---- Device operations (camera_ops.cpp) ----
    // Each blocks for its requests; the details of a failure stay in the reply
    // status of the protocol used (see strerror()).

    // Finds the protocol: without force, a known protocol needs no request;
    // otherwise the agent is asked first, then ISAPI. A record that knows its
    // device (identity bit, a serial) takes an answer only from that device
    // (same_device()): when another one answers, the record is put back as it
    // was, with its protocol unknown so that nothing acts on the address
    // without asking again, both reply statuses say which device answered,
    // and false is returned; `refusal` then names the answering device by
    // its short key. `*identified` (when given) tells whether a protocol's
    // device information was read and taken, even when the network settings
    // after it then failed.
    bool detect(bool force, bool *identified = nullptr);

    // What a confirmation guards: its identity read waits as long as that
    // request of the record's protocol may take.
    enum class guarded { read, write, reset };

    // Before each write and the SD-card read: is the device answering at the
    // address this record's? A record that knows its device and its
    // protocol reads that protocol's device information once, with the
    // time-out of the guarded request, and compares it (same_device()); any
    // other record detects as detect(false) does, and a detection that read
    // a matching identity counts even when the network settings after it
    // failed. False, with `unconfirmed` set and nothing to be sent, when
    // another device answers or the answer names no device (`refusal` then
    // says which, with the address), and when the read itself failed (its
    // own outcome stays in the reply status for strerror()).
    bool confirm_device(guarded request);

    // detect(force), then the device network settings when not yet known,
    // then (with monitoring on, agent devices) monitoring, which leaves
    // agent_status as it found it.
    bool refresh(bool force);

    // The writes below, sd_info() and every sd_format_status() poll confirm
    // the device first (confirm_device()). Each operation starts with no
    // refusal.

    // Reboots; on success starts the reboot countdown.
    bool reboot();

    // Resets all settings but the network settings.
    bool reset();

    // Uploads a firmware file; progress goes through report_progress().
    bool upgrade(const std::wstring &file_name);

    // Fetches the device's network document, edits it and sends it back.
    bool set_network(const net_settings &settings);

    // Agent devices only: reads the SD card state into `sd`.
    bool sd_info();

    // Agent devices only: starts formatting the SD card.
    bool sd_format();

    // Agent devices only: reads the format state; each output is changed only
    // when the reply carries it.
    bool sd_format_status(bool &running, int &progress);

    // Code of the last outcome: the agent's (proto 1), ISAPI's (proto 2),
    // otherwise the larger of the two.
    int status_code() const;

    // User text of the last outcome (Russian), to append to a message; the
    // refusal, when the last operation was refused.
    std::string strerror() const;

    // The device runs the agent (meta version known or found by its broadcast).
    bool has_agent() const;

    // Flips `selected`.
    void toggle_selected();

    // ---- Discovery readers (with the SADP binding and the UDP discovery) ----
    // Each fills a freshly constructed record.

    // A device record reported by the SADP library, read at the library's
    // fixed byte offsets. Always true.
    bool from_sadp(const void *record);

    // A multicast "ProbeMatch" XML reply.
    bool from_probe_match(const char *text);

    // An agent's broadcast reply (its device-information JSON) from the
    // dotted IPv4 address `sender`.
    bool from_agent_reply(const char *sender, const char *reply);
};
