#pragma once
// A simulated device on the UDP discovery ports, for tests that run inside a
// private network namespace.
//
// One responder is one device at its own loopback address (127.0.0.2,
// 127.0.0.3, ...; never 127.0.0.1, where the discovery thread itself is
// answered). It hears
//   - the multicast probe: group 239.255.255.250 port 37020, joined on lo;
//   - the agent broadcast: 255.255.255.255 port 44444;
//   - datagrams sent straight to its own address on that port;
// records each datagram with the time it arrived, and answers with the
// replies its handler gives, by unicast from its own address, so that the
// discovery thread sees the device's real address as the sender. Datagrams
// sent from an unbound socket over lo show the source 0.0.0.0; such a sender
// is answered at 127.0.0.1 on the same port.
//
// Sockets live on a thread of the responder's own, so it answers while the
// test thread is blocked (in discovery_thread::stop, for instance). Every
// member may be called from the test thread; the handler runs on the
// responder's thread.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

class QObject;
class QThread;
class QUdpSocket;

// What a simulated device tells about itself.
struct udp_device {
    QString serial = QStringLiteral("DS-2CD2043G0-I20200101AAWRD12345678");
    QString model = QStringLiteral("DS-2CD2043G0-I");
    QString mac = QStringLiteral("44-19-b6-01-02-03");
    QString ip = QStringLiteral("127.0.0.2");
    QString mask = QStringLiteral("255.0.0.0");
    QString gateway = QStringLiteral("127.0.0.1");
    QString dhcp = QStringLiteral("false");     // text of the probe's DHCP element
    QString activated = QStringLiteral("true"); // text of the probe's Activated element
    QString firmware = QStringLiteral("V5.5.82");
    QString hardware = QStringLiteral("V7.3 build 200107");
    QString vendor = QStringLiteral("Mirvo");
    QString agent_version = QStringLiteral("v2.7.1");
    QString soft_meta_version = QStringLiteral("1.4.0");
};

// The multicast probe's reply of such a device ("ProbeMatch" XML).
QByteArray probe_match_document(const udp_device &d);

// The device agent's device-information JSON of such a device.
QByteArray agent_info_document(const udp_device &d);

class udp_responder final
{
  public:
    enum class method { probe, agent };

    struct datagram {
        QByteArray data;
        QHostAddress sender;
        quint16 sender_port = 0;
        QHostAddress local; // the group, the broadcast address or the device's own
        qint64 at_ms = 0;   // clock_ms() when it arrived
    };

    // Gives the replies to one received datagram, sent in this order.
    using handler_fn = std::function<QList<QByteArray>(const datagram &)>;

    udp_responder(method m, const QHostAddress &device_address);
    ~udp_responder();
    udp_responder(const udp_responder &) = delete;
    udp_responder &operator=(const udp_responder &) = delete;

    // Replies to every datagram with these (none: a silent device).
    void reply_with(const QList<QByteArray> &replies);
    void set_handler(handler_fn handler);

    // Binds the sockets; false (see error()) when one cannot be bound.
    bool start();
    void stop();
    QString error() const;

    QList<datagram> received() const;
    int count() const;
    void clear_received();

    QHostAddress address() const { return address_; }

    // Milliseconds of a steady clock, the one behind datagram::at_ms.
    static qint64 clock_ms();

  private:
    bool open_sockets();
    void read_pending(QUdpSocket *socket);

    const method method_;
    const QHostAddress address_;
    mutable std::mutex mutex_;
    handler_fn handler_;
    QList<datagram> received_;
    QString error_;
    std::unique_ptr<QThread> thread_;
    QObject *context_ = nullptr;
    QUdpSocket *group_socket_ = nullptr;
    QUdpSocket *device_socket_ = nullptr;
};
