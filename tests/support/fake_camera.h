#pragma once
// A simulated device with state, on top of FakeDevice: an ISAPI camera
// (XML on port 80), a device of our own family running the agent (JSON on
// port 8080), or a device that answers both. It serves its documents from its
// state and applies the writes it receives, so a test can check what a device
// would have stored.
//
//   FakeCamera cam(QHostAddress("127.0.0.2"), FakeDevice::Isapi, "secret");
//   QVERIFY(cam.start());
//   camera c; c.addr.ip = "127.0.0.2"; c.password = "secret";
//   QVERIFY(c.set_network(net_settings("127.0.0.9", "255.0.0.0", "127.0.0.1", 0)));
//   QCOMPARE(text of cam.ip_document() ...);
//
// ISAPI side (below "/ISAPI"), Digest as cameras ask for it:
//   GET  /System/deviceInfo                        DeviceInfo of the stored identity
//                                                  (set_isapi_identity())
//   GET  /System/Network/interfaces                the stored IPAddress document as
//                                                  interface 1 of a list of two
//   GET  /System/Network/interfaces/1/ipAddress    the stored IPAddress document
//   PUT  /System/Network/interfaces/1/ipAddress    stores an IPAddress body; "Reboot Required"
//   PUT  /System/reboot, /System/factoryReset      ResponseStatus "OK"
//   PUT  /System/updateFirmware                    ResponseStatus "OK" (the log keeps size, MD5)
// Agent side (below "/api/v2"):
//   GET  /device/info, /system/network/lan, /monitoring.json, /mmc/info, /mmc/format
//   PUT  /system/network/lan                       stores a JSON object body; "reboot_required"
//   PUT  /system/reboot, /system/reset, /mmc/format, /system/update   {"status":"ok"}
// A body that is not of the document's kind is answered 400 and not stored.
// Any route can be replaced through device() for a test of its own.
//
// Thread rules: the handlers run on the servers' threads; the accessors here
// lock, so tests may call them at any time.

#include "support/fake_device.h"
#include "support/isapi_documents.h"

#include <QMutex>

class FakeCamera final
{
  public:
    FakeCamera(const QHostAddress &address, int services, const QByteArray &password = "secret");
    ~FakeCamera();
    FakeCamera(const FakeCamera &) = delete;
    FakeCamera &operator=(const FakeCamera &) = delete;

    bool start();
    void stop();
    FakeDevice &device() { return device_; }
    QString error_string() const { return device_.error_string(); }
    // The address as a text for camera.addr.ip.
    std::string ip() const;

    // ISAPI state.
    void set_isapi_identity(const isapi_doc::identity &id);
    QByteArray ip_document() const;
    void set_ip_document(const QByteArray &document);

    // Agent state.
    void set_agent_info(const QByteArray &json);
    QByteArray agent_network() const;
    void set_agent_network(const QByteArray &json);

    // Agent documents as devices send them.
    static QByteArray agent_info_json(const QByteArray &serial = "JR0000000042",
                                      const QByteArray &agent_version = "V2.7.1");
    static QByteArray agent_network_json(const QByteArray &ip = "127.0.0.2");
    static QByteArray monitoring_json();

    // Requests of one side, without the challenges answered with 401.
    QVector<FakeRequest> served(FakeDevice::Service service) const;
    // Paths (below the prefix, query kept) of the served requests of a side,
    // each as "METHOD path".
    QStringList served_paths(FakeDevice::Service service) const;

  private:
    void install();

    mutable QMutex mutex_;
    isapi_doc::identity identity_;
    QByteArray ip_document_;
    QByteArray agent_info_;
    QByteArray agent_network_;
    FakeDevice device_; // last: its servers stop before the state goes
};
