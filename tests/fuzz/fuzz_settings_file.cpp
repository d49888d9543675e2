// The settings file vantrell.ini as a user or another program may leave it,
// with a key file of a fixed pass phrase: the load (the stored password
// decoded and decrypted), then the save at exit, after which a second load
// must read every setting as the first did.

#include "device/app_settings.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::set_up(argc, argv);
    const QByteArray phrase = "ABCDEFGHIJKLMNOPQ";
    fuzz::write_file(QStringLiteral("fuzz.key"), reinterpret_cast<const uint8_t *>(phrase.data()),
                     static_cast<size_t>(phrase.size()));
    qputenv("VANTRELL_KEY_FILE", QFile::encodeName(QDir::current().absoluteFilePath("fuzz.key")));
    return 0;
}

namespace
{

// The settings the save does not write, compared field by field.
bool same_other_settings(const struct app_settings &a, const struct app_settings &b)
{
    return a.loglimit == b.loglimit && a.multi == b.multi && a.detectTimeout == b.detectTimeout &&
           a.RebootRediscoveryAfter == b.RebootRediscoveryAfter && a.curl == b.curl &&
           a.UseMonitoring == b.UseMonitoring && a.SADP == b.SADP && a.SSDP == b.SSDP &&
           a.AgentMirvo == b.AgentMirvo &&
           a.AgentMirvoDiscoveryAddress == b.AgentMirvoDiscoveryAddress &&
           a.Interval == b.Interval && a.addrfrom == b.addrfrom && a.addrto == b.addrto &&
           a.timeout == b.timeout && a.url == b.url && a.search_interval == b.search_interval;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString file = fuzz::write_file(QStringLiteral("fuzz.ini"), data, size);
    struct app_settings loaded(file);
    loaded.save();
    const struct app_settings again(file);
    fuzz::require(again.fullscreen == loaded.fullscreen && again.x == loaded.x &&
                      again.y == loaded.y && again.w == loaded.w && again.h == loaded.h,
                  "the saved geometry reads back");
    fuzz::require(again.password == loaded.password, "the saved password reads back");
    fuzz::require(same_other_settings(again, loaded), "the next start reads every other setting");
    return 0;
}
