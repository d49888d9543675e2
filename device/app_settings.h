#pragma once
// The program's one settings object, loaded from vantrell.ini in the working
// directory while static objects are built, before main runs. Other code reads
// its fields directly; only the GUI thread changes the window geometry, the
// maximised state and the password, and app_settings::save writes exactly
// those back once at exit.
//
// The password is stored as Base64 of its AES-128 encryption. The key comes
// from a 17-character pass phrase kept in a key file of the installation
// (vantrell.key beside the settings file, or the file named by the
// environment variable VANTRELL_KEY_FILE), never from the program itself.

#include <QByteArray>
#include <QString>

struct app_settings {
    int loglimit = 100;
    QString password;
    int fullscreen = 0;
    int x = -1;
    int y = -1;
    int w = -1;
    int h = -1;
    int multi = 1;
    int detectTimeout = 1000;
    int RebootRediscoveryAfter = 20;
    int curl = 0;
    int UseMonitoring = 0;
    int SADP = 0;
    int SSDP = 0;
    int AgentMirvo = 1;
    QString AgentMirvoDiscoveryAddress = QStringLiteral("255.255.255.255");
    int Interval = 30;
    QString addrfrom;
    QString addrto;
    int timeout = 4000;
    QString url = QStringLiteral("http://update.vantrell.local/tools/");
    int search_interval = 5;

    // Loads the given INI file (the global object uses "vantrell.ini"). Every
    // key counts in each spelling QSettings reads, a group path in [General]
    // or above the first section included, so a later start reads what the
    // first did after the save. Of one key named twice, the value in its own
    // section wins over a group path; of two lines of one section, the later.
    explicit app_settings(const QString &file = QStringLiteral("vantrell.ini"));

    // Writes main/fullscreen, x, y, w, h and password; other keys keep their
    // values. A file that starts with a UTF-8 byte-order mark keeps it. Keys
    // that QSettings lists but no lookup reaches (a slash at either end of
    // the name or two together, as the keys of a section "[ ]" have) are left
    // out, and the file log names them.
    // The file at the end of a chain of links is replaced, the links stay.
    // When any step fails the previous file stays whole and the file log
    // says which step failed and why.
    void save();

    // Encrypts or decrypts with the installation's key; empty on any failure.
    // Input over 100 bytes is refused.
    QByteArray crypt(const QByteArray &data, bool encrypt);

    // Corrections that end the load.
    void normalise();

    // The key file this object uses for the stored password.
    QString key_file() const;

  private:
    QString file_;
};

extern struct app_settings app_settings;
