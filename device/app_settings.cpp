#include "device/app_settings.h"

#include "device/file_log.h"
#include "platform/crypt_provider.h"
#include "platform/file_system.h"
#include "platform/random.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include <QMap>
#include <QVariant>

#include <cerrno>
#include <cstring>
#include <string>

// Built first of the program's static objects (this file is linked before
// the others and nothing else reads settings while statics are built).
struct app_settings app_settings;

namespace
{

constexpr int pass_phrase_length = 17;
constexpr int crypt_buffer_size = 100;

int read_int(const QSettings &s, const char *key, int fallback)
{
    const QVariant v = s.value(QLatin1String(key));
    if (!v.isValid())
        return fallback;
    bool ok = false;
    const int n = v.toString().toInt(&ok, 10);
    return ok ? n : fallback;
}

int read_flag(const QSettings &s, const char *key, int fallback)
{
    bool ok = false;
    const QVariant v = s.value(QLatin1String(key));
    const int n = v.isValid() ? v.toString().toInt(&ok, 10) : 0;
    return ok ? (n != 0 ? 1 : 0) : fallback;
}

QString read_text(const QSettings &s, const char *key, const QString &fallback)
{
    return s.value(QLatin1String(key), fallback).toString();
}

// A path in the system's encoding.
std::string native(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

bool printable(const QByteArray &b)
{
    for (char c : b)
        if (c < 0x21 || c > 0x7e)
            return false;
    return true;
}

// Reads the 17-character pass phrase; empty when there is no usable one.
QByteArray read_pass_phrase(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray phrase = f.read(pass_phrase_length);
    if (phrase.size() != pass_phrase_length || !printable(phrase))
        return {};
    return phrase;
}

// Makes a new key file with a random pass phrase, readable by the owner only.
QByteArray create_pass_phrase(const QString &path)
{
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.+=#%@";
    const std::size_t alphabet_size = sizeof alphabet - 1;
    unsigned char random[pass_phrase_length * 4];
    if (!platform::random_bytes(random, sizeof random))
        return {};
    QByteArray phrase;
    // Rejection sampling keeps every character equally likely.
    const unsigned limit = 256 - 256 % alphabet_size;
    for (unsigned char r : random) {
        if (r < limit)
            phrase.append(alphabet[r % alphabet_size]);
        if (phrase.size() == pass_phrase_length)
            break;
    }
    if (phrase.size() != pass_phrase_length)
        return {};

    platform::new_file key;
    key.mode = 0600;
    key.to_disk = false;
    const QByteArray line = phrase + '\n';
    if (platform::write_new_file(native(path), line.toStdString(), key) != 0)
        return {};
    return phrase;
}

// A new name beside `target` that nothing has used yet, QSettings' cache of
// files it has read included.
QString scratch_name(const QString &target)
{
    unsigned char random[8];
    if (!platform::random_bytes(random, sizeof random))
        return QString();
    return target + QStringLiteral(".new-") +
           QString::fromLatin1(
               QByteArray(reinterpret_cast<const char *>(random), sizeof random).toHex());
}

// The system's text for an error number, after what failed.
QByteArray because(const char *what, int error)
{
    return QByteArray(what) + ": " + QByteArray(std::strerror(error));
}

// QSettings reads a file that starts with this mark as UTF-8, and any other
// as Latin-1 (its own escapes aside), but never writes the mark itself.
const char byte_order_mark[] = "\xef\xbb\xbf";

bool has_byte_order_mark(const std::string &text)
{
    return text.compare(0, sizeof byte_order_mark - 1, byte_order_mark) == 0;
}

// QSettings looks a key up by its name with no slash at either end and none
// doubled. It lists some keys of a file in another form: those of a section
// "[ ]" or "[/discovery]" (as "/SSDP", "/discovery/SSDP"), a key "/k" or
// "Interval/". No lookup reaches them (value() answers for another key or
// for none), and QSettings writes them back under the name a lookup reaches
// ("discovery\SSDP" in [General], read as discovery/SSDP) or as a line it
// cannot read ("Interval\=7").
bool lookupable(const QString &key)
{
    return !key.isEmpty() && !key.startsWith(QLatin1Char('/')) && !key.endsWith(QLatin1Char('/')) &&
           !key.contains(QLatin1String("//"));
}

using key_values = QMap<QString, QVariant>;

// Every key QSettings lists, with the value a lookup of it gives.
key_values all_values(const QSettings &s)
{
    key_values values;
    for (const QString &key : s.allKeys())
        values.insert(key, s.value(key));
    return values;
}

} // namespace

app_settings::app_settings(const QString &file) : file_(file)
{
    QSettings s(file_, QSettings::IniFormat);
    // QSettings parses a section only when a lookup names it, and never
    // [General] (nor what stands above the first section) for a key of a
    // group: "discovery/SSDP=1" there, or a section hidden behind a
    // sub-section of its own ([main\columns]), would read as missing now and
    // as set after the save, which lists every key and so writes them where
    // a lookup finds them. Listing them here too parses the whole file, so
    // this start reads what the next one will. Of one key named twice, the
    // value in its own section wins over a group path, wherever either
    // stands; of two lines of the same section, the later one.
    static_cast<void>(s.allKeys());
    loglimit = read_int(s, "main/loglimit", loglimit);
    const QString stored = read_text(s, "main/password", QString());
    x = read_int(s, "main/x", x);
    y = read_int(s, "main/y", y);
    w = read_int(s, "main/w", w);
    h = read_int(s, "main/h", h);
    fullscreen = read_flag(s, "main/fullscreen", fullscreen);
    multi = read_flag(s, "main/multi", multi);
    detectTimeout = read_int(s, "main/detectTimeout", detectTimeout);
    RebootRediscoveryAfter = read_int(s, "main/RebootRediscoveryAfter", RebootRediscoveryAfter);
    curl = read_flag(s, "main/curl", curl);
    UseMonitoring = read_flag(s, "main/UseMonitoring", UseMonitoring);
    Interval = read_int(s, "discovery/Interval", Interval);
    SADP = read_flag(s, "discovery/SADP", SADP);
    SSDP = read_flag(s, "discovery/SSDP", SSDP);
    AgentMirvo = read_flag(s, "discovery/AgentMirvo", AgentMirvo);
    AgentMirvoDiscoveryAddress =
        read_text(s, "discovery/AgentMirvoDiscoveryAddress", AgentMirvoDiscoveryAddress);
    addrfrom = read_text(s, "search/addrfrom", addrfrom);
    addrto = read_text(s, "search/addrto", addrto);
    timeout = read_int(s, "search/timeout", timeout);
    url = read_text(s, "updater/url", url);
    search_interval = read_int(s, "search/interval", search_interval);

    // An empty stored value is simply no password: nothing to decrypt.
    if (!stored.isEmpty()) {
        QByteArray plain = crypt(QByteArray::fromBase64(stored.toUtf8()), false);
        const int zero = plain.indexOf('\0');
        if (zero >= 0)
            plain.truncate(zero);
        password = QString::fromUtf8(plain);
    }
    normalise();
}

void app_settings::normalise()
{
    if (timeout == 0)
        timeout = 4000;
    for (QChar c : qAsConst(password)) {
        if (c.unicode() >= 0x80) {
            password.clear();
            break;
        }
    }
}

namespace
{

using written_values = QList<QPair<QString, QVariant>>;

// The settings file as a save finds it.
struct settings_file {
    std::string name;        // the file at the end of the chain of links
    std::string text;        // its text; empty where it does not exist yet
    platform::new_file copy; // how a copy of it is made
};

// Finds the file at the end of the chain of links from `path` and reads it.
// Empty, or why it cannot be saved.
QByteArray find_settings_file(const QString &path, settings_file &file)
{
    int error = 0;
    file.name = platform::link_chain_end(native(path), error);
    if (file.name.empty())
        return because("the link cannot be followed", error);
    platform::path_status status;
    error = platform::status_of(file.name, status);
    if (error != 0)
        return because("the file cannot be reached", error);
    if (status.kind == platform::path_status::directory)
        return because("the file cannot be opened", EISDIR);
    if (status.kind == platform::path_status::other)
        return "it is not a regular file";
    if (status.kind == platform::path_status::regular) {
        // Opened for reading and writing, as QSettings opens a file it saves
        // itself: a file it could not write is not saved.
        bool opened = false;
        error = platform::read_file(file.name, file.text, true, &opened);
        if (error != 0)
            return because(opened ? "the file cannot be read"
                                  : "the file cannot be opened to read and write",
                           error);
        file.copy.mode = status.mode; // kept as the file had it
        file.copy.exact_mode = true;
    }
    // A new file gets the mode of any new file, less the umask.
    return QByteArray();
}

// Has QSettings write the values into the copy `name` (a copy of the
// settings file): `expected` gets every value a lookup of the result must
// find, `unreachable` the keys left out. Empty, or why it failed; the copy
// is then removed.
QByteArray write_values(const QString &name, const written_values &written, key_values &expected,
                        QStringList &unreachable)
{
    QSettings s(name, QSettings::IniFormat);
    // Listing every key parses every section (QSettings does so only on
    // demand). The read keeps its status for the object's life: a
    // complaint about the form of a file it read all the same (a
    // byte-order mark, a comment or a line that is no key) says nothing
    // about the write. With such a complaint a failed write no longer
    // shows here; the read-back finds it.
    for (const QString &key : s.allKeys()) {
        if (lookupable(key))
            expected.insert(key, s.value(key));
        else
            unreachable << key;
    }
    const QSettings::Status read_status = s.status();
    if (read_status != QSettings::NoError && read_status != QSettings::FormatError) {
        platform::remove_file(native(name));
        return "the copy could not be read";
    }
    // QSettings writes exactly the keys the save keeps. Those no lookup
    // reaches are left out: written back, they would come back under
    // names the program reads, or as lines no read can take. The text
    // is the same as without the clear (QSettings orders the sections
    // and keys of its text itself).
    if (!unreachable.isEmpty()) {
        s.clear();
        for (auto kept = expected.cbegin(); kept != expected.cend(); ++kept)
            s.setValue(kept.key(), kept.value());
    }
    for (const auto &value : written) {
        s.setValue(value.first, value.second);
        expected.insert(value.first, value.second.toString());
    }
    s.sync();
    if (s.status() != read_status) {
        platform::remove_file(native(name));
        return "the new text could not be written";
    }
    return QByteArray();
}

// Moves the text QSettings wrote into `first` to `second`, with the
// byte-order mark back in front where the settings file had one. Empty, or
// why it failed; neither copy is left then.
QByteArray move_text(const std::string &first, const std::string &second, bool marked,
                     const platform::new_file &copy)
{
    if (!marked) {
        const int error = platform::rename_file(first, second);
        if (error == 0)
            return QByteArray();
        platform::remove_file(first);
        return because("the new text could not be renamed", error);
    }
    // QSettings read the copy as UTF-8 for its mark, and wrote its text
    // so, without the mark: read without it, now and at the next start,
    // every value beyond ASCII would be taken for Latin-1. The text gets
    // its mark back in a new copy; a text cut or lost by a full disk still
    // fails the read-back (a mark alone holds none of the keys written).
    std::string text;
    int error = platform::read_file(first, text, false);
    platform::remove_file(first);
    if (error != 0)
        return because("the new text could not be read", error);
    if (!has_byte_order_mark(text))
        text.insert(0, byte_order_mark);
    error = platform::write_new_file(second, text, copy);
    if (error != 0)
        return because("the new text could not be written", error);
    return QByteArray();
}

} // namespace

// QSettings cannot be trusted with the file itself: on a full disk it links
// an empty temporary file over the settings and reports no error. So it
// writes its text into a scratch copy, which is read back under a name it
// has never seen (it would answer from its cache otherwise) and must hold
// every key a lookup reaches, with its value, and the keys written; only
// then, flushed to the disk, does it replace the settings file, at the end
// of its chain of links. On any failure the previous file stays as it was
// and the file log says which step failed.
void app_settings::save()
{
    const QByteArray sealed = crypt(password.toUtf8(), true);
    const QString stored_password = QString::fromLatin1(sealed.toBase64());
    const written_values written = {
        {QStringLiteral("main/fullscreen"), fullscreen},
        {QStringLiteral("main/x"), x},
        {QStringLiteral("main/y"), y},
        {QStringLiteral("main/w"), w},
        {QStringLiteral("main/h"), h},
        {QStringLiteral("main/password"), stored_password},
    };

    settings_file file;
    QByteArray why = find_settings_file(file_, file);
    const QByteArray shown =
        file.name.empty() ? QFile::encodeName(file_) : QByteArray::fromStdString(file.name);
    const auto failed = [&shown](const QByteArray &why) {
        write_log(1, "Settings file %s not saved: %s", shown.constData(), why.constData());
    };
    if (!why.isEmpty())
        return failed(why);

    const QString target = QFile::decodeName(shown);
    const QString first = scratch_name(target);
    const QString second = scratch_name(target);
    if (first.isEmpty() || second.isEmpty())
        return failed("no name for a copy");
    const std::string first_name = native(first);
    const std::string second_name = native(second);
    int error = platform::write_new_file(first_name, file.text, file.copy);
    if (error != 0)
        return failed(because("no copy can be written in its folder", error));

    key_values expected;
    QStringList unreachable;
    why = write_values(first, written, expected, unreachable);
    if (why.isEmpty())
        why = move_text(first_name, second_name, has_byte_order_mark(file.text), file.copy);
    if (!why.isEmpty())
        return failed(why);

    bool complete = false;
    {
        const QSettings check(second, QSettings::IniFormat);
        // Its status, taken before a section is parsed, says whether the file
        // could be read at all. The sections' own complaints come later (that
        // of a byte-order mark, which QSettings takes for part of the first
        // line, among them) and say nothing that the values do not.
        complete = check.status() == QSettings::NoError && all_values(check) == expected;
    }
    if (!complete) {
        platform::remove_file(second_name);
        return failed("the new text did not read back whole");
    }
    error = platform::sync_file(second_name);
    if (error == 0)
        error = platform::rename_file(second_name, file.name);
    if (error != 0) {
        platform::remove_file(second_name);
        return failed(because("the new file could not replace the old one", error));
    }
    platform::sync_folder(platform::folder_of(file.name));
    if (!unreachable.isEmpty())
        write_log(3, "Settings file %s saved without the keys no lookup reaches: %s",
                  shown.constData(), unreachable.join(QStringLiteral(", ")).toUtf8().constData());
}

QString app_settings::key_file() const
{
    const QByteArray env = qgetenv("VANTRELL_KEY_FILE");
    if (!env.isEmpty())
        return QFile::decodeName(env);
    return QFileInfo(file_).dir().filePath(QStringLiteral("vantrell.key"));
}

QByteArray app_settings::crypt(const QByteArray &data, bool encrypt)
{
    using namespace platform;
    QByteArray result;

    const QString key_path = key_file();
    QByteArray phrase = read_pass_phrase(key_path);
    if (phrase.isEmpty() && encrypt && !QFileInfo::exists(key_path))
        phrase = create_pass_phrase(key_path);
    if (phrase.isEmpty()) {
        write_log(1, "Password key file %s is missing or unusable\n",
                  QFile::encodeName(key_path).constData());
        return result;
    }

    crypt_context *context = nullptr;
    crypt_hash *hash = nullptr;
    crypt_key *key = nullptr;
    do {
        if (!crypt_acquire_context(&context)) {
            write_log(1, "CryptAcquireContext failed: %lx\n", crypt_last_error());
            break;
        }
        if (!crypt_create_hash_sha256(context, &hash)) {
            write_log(1, "CryptCreateHash failed: %lx\n", crypt_last_error());
            break;
        }
        if (!crypt_hash_data(hash, reinterpret_cast<const unsigned char *>(phrase.constData()),
                             pass_phrase_length)) {
            write_log(1, "CryptHashData Failed : %lx\n", crypt_last_error());
            break;
        }
        if (!crypt_derive_key_aes128(context, hash, &key)) {
            write_log(1, "CryptDeriveKey failed: %lx\n", crypt_last_error());
            break;
        }
        if (data.size() > crypt_buffer_size)
            break;
        unsigned char buffer[crypt_buffer_size];
        std::memcpy(buffer, data.constData(), data.size());
        unsigned long length = static_cast<unsigned long>(data.size());
        if (encrypt) {
            if (!crypt_encrypt(key, buffer, &length, sizeof buffer)) {
                write_log(1, "CryptEncrypt failed: %lx\n", crypt_last_error());
                break;
            }
        } else if (!crypt_decrypt(key, buffer, &length)) {
            write_log(1, "CryptDecrypt failed: %lx\n", crypt_last_error());
            break;
        }
        result = QByteArray(reinterpret_cast<const char *>(buffer), static_cast<int>(length));
        std::memset(buffer, 0, sizeof buffer);
    } while (false);

    if (key)
        crypt_destroy_key(key);
    if (hash)
        crypt_destroy_hash(hash);
    if (context)
        crypt_release_context(context);
    phrase.fill('\0');
    return result;
}
