// The mass-configuration settings file, read against a device list with
// three marked devices and one that is not: the search for its separator and
// quote, and the dialog rows made from its valid lines.

#include "app/multi_item.h"
#include "app/multi_settings_file.h"
#include "device/camera.h"
#include "device/jorn_model.h"

#include "fuzz_support.h"

#include <memory>

VANTRELL_FUZZ_SET_UP

namespace
{

camera device(const char *serial, const char *ip)
{
    camera c;
    c.serial = serial;
    c.vendor = "Jorn";
    c.model = "IP-JORN-4";
    c.addr.ip = ip;
    c.net = net_settings(ip, "255.0.0.0", "127.0.0.1", 0);
    c.password = "stored";
    c.src = camera::src_agent;
    c.flags = camera::flag_identity | camera::flag_network;
    return c;
}

JornModel &model()
{
    static std::unique_ptr<JornModel> m = [] {
        auto made = std::make_unique<JornModel>();
        made->add_camera(device("JR01", "127.0.0.2"));
        made->add_camera(device("JR02", "127.0.0.3"));
        made->add_camera(device("JR03", "127.0.0.4"));
        made->add_camera(device("JR04", "127.0.0.5"));
        for (const char *key : {"JR01", "JR02", "JR03"})
            made->toggle_selected(made->row_of(QString::fromLatin1(key)));
        return made;
    }();
    return *m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString file = fuzz::write_file(QStringLiteral("settings.csv"), data, size);
    const int pair = multi_settings_file::find_format(model(), file);
    fuzz::require(pair >= -1 && pair < multi_settings_file::pair_count, "a pair or none");
    const QList<MultiItem *> items = multi_settings_file::make_items(model(), file, pair);
    // At least one row per marked device; a device named twice may have two.
    fuzz::require(items.size() >= 3, "every marked device has a row");
    qDeleteAll(items);
    return 0;
}
