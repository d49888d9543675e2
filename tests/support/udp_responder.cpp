/*
 * Runs one simulated discovery device on a QThread of its own. start() starts the thread, moves a
 * context object onto it and opens the sockets there through a blocking queued call, so a bind
 * error reaches the caller. Each readyRead drains its socket in read_pending, which records the
 * datagram and copies the handler under mutex_, then calls the handler outside the lock. stop()
 * deletes the sockets on their own thread before it quits and joins that thread. The file also
 * builds the probe XML and the agent JSON that a device answers with.
 */
#include "support/udp_responder.h"

#include "support/agent_documents.h"

#include <QMetaObject>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QObject>
#include <QThread>
#include <QUdpSocket>

#include <chrono>

namespace
{

QString xml_escaped(const QString &s)
{
    return s.toHtmlEscaped();
}

} // namespace

// The first arg() call fills %1 to %9, and the second fills %10, the lowest marker left. The
// hardware text becomes the DSPVersion element.
QByteArray probe_match_document(const udp_device &d)
{
    const QString doc =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<ProbeMatch>\n"
                       "<Uuid>5E4B2C1A-0000-4000-8000-000000000001</Uuid>\n"
                       "<Types>inquiry</Types>\n"
                       "<DeviceType>139775</DeviceType>\n"
                       "<DeviceDescription>%1</DeviceDescription>\n"
                       "<DeviceSN>%2</DeviceSN>\n"
                       "<CommandPort>8000</CommandPort>\n"
                       "<HttpPort>80</HttpPort>\n"
                       "<MAC>%3</MAC>\n"
                       "<IPv4Address>%4</IPv4Address>\n"
                       "<IPv4SubnetMask>%5</IPv4SubnetMask>\n"
                       "<IPv4Gateway>%6</IPv4Gateway>\n"
                       "<DHCP>%7</DHCP>\n"
                       "<SoftwareVersion>%8</SoftwareVersion>\n"
                       "<DSPVersion>%9</DSPVersion>\n"
                       "<Activated>%10</Activated>\n"
                       "</ProbeMatch>\n")
            .arg(xml_escaped(d.model), xml_escaped(d.serial), xml_escaped(d.mac), xml_escaped(d.ip),
                 xml_escaped(d.mask), xml_escaped(d.gateway), xml_escaped(d.dhcp),
                 xml_escaped(d.firmware), xml_escaped(d.hardware))
            .arg(xml_escaped(d.activated));
    return doc.toUtf8();
}

QByteArray agent_info_document(const udp_device &d)
{
    agent_doc::info i;
    i.firmware = d.firmware.toUtf8();
    i.hardware = d.hardware.toUtf8();
    i.mac = d.mac.toUtf8();
    i.model = d.model.toUtf8();
    i.serial = d.serial.toUtf8();
    i.vendor = d.vendor.toUtf8();
    i.agent_version = d.agent_version.toUtf8();
    i.soft_meta_version = d.soft_meta_version.toUtf8();
    return agent_doc::device_info(i);
}

udp_responder::udp_responder(method m, const QHostAddress &device_address)
    : method_(m), address_(device_address)
{
}

udp_responder::~udp_responder()
{
    stop();
}

void udp_responder::reply_with(const QList<QByteArray> &replies)
{
    // The captured copy answers every datagram. With an empty list nothing is sent, but each
    // datagram is still recorded.
    set_handler([replies](const datagram &) { return replies; });
}

void udp_responder::set_handler(handler_fn handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
}

bool udp_responder::start()
{
    // A second start() while running returns false and leaves the running thread alone.
    if (thread_)
        return false;
    thread_ = std::make_unique<QThread>();
    thread_->start();
    // context_ has no parent, so it can be moved to the thread. stop() deletes it after the thread
    // has ended.
    context_ = new QObject;
    context_->moveToThread(thread_.get());
    bool ok = false;
    // The blocking call waits until open_sockets has run on the responder's thread, so ok is set
    // before it is read. The thread is started first so that this call can complete.
    QMetaObject::invokeMethod(
        context_, [this, &ok] { ok = open_sockets(); }, Qt::BlockingQueuedConnection);
    // stop() removes any socket already created and joins the thread, which leaves the responder
    // ready for another start().
    if (!ok)
        stop();
    return ok;
}

void udp_responder::stop()
{
    if (!thread_)
        return;
    // The sockets belong to the responder's thread: they go there.
    QMetaObject::invokeMethod(
        context_,
        [this] {
            delete group_socket_;
            delete device_socket_;
            group_socket_ = nullptr;
            device_socket_ = nullptr;
        },
        Qt::BlockingQueuedConnection);
    // The sockets are gone by this point, so no readyRead can arrive while the thread winds down.
    thread_->quit();
    thread_->wait();
    delete context_;
    context_ = nullptr;
    thread_.reset();
}

QString udp_responder::error() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

QList<udp_responder::datagram> udp_responder::received() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

int udp_responder::count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_.size();
}

void udp_responder::clear_received()
{
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
}

qint64 udp_responder::clock_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool udp_responder::open_sockets()
{
    // The probe listens on the multicast group at port 37020, and the agent on the broadcast
    // address at port 44444.
    const quint16 port = method_ == method::probe ? 37020 : 44444;
    const QHostAddress listen = method_ == method::probe
                                    ? QHostAddress(QStringLiteral("239.255.255.250"))
                                    : QHostAddress(QHostAddress::Broadcast);
    // Shared, reusable binds let several responders hold the same port, both at the common group
    // or broadcast address and each at its own device address.
    const auto mode = QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint;

    // Parented to context_, the sockets live on the responder's thread.
    group_socket_ = new QUdpSocket(context_);
    device_socket_ = new QUdpSocket(context_);
    QString why;
    // The checks stop at the first failure, and why keeps only that message.
    if (!group_socket_->bind(listen, port, mode))
        why = QStringLiteral("bind %1:%2: %3")
                  .arg(listen.toString())
                  .arg(port)
                  .arg(group_socket_->errorString());
    else if (method_ == method::probe &&
             !group_socket_->joinMulticastGroup(listen, QNetworkInterface::interfaceFromName("lo")))
        why = QStringLiteral("join %1: %2").arg(listen.toString(), group_socket_->errorString());
    else if (!device_socket_->bind(address_, port, mode))
        why = QStringLiteral("bind %1:%2: %3")
                  .arg(address_.toString())
                  .arg(port)
                  .arg(device_socket_->errorString());
    if (!why.isEmpty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        error_ = why;
        return false;
    }
    // With context_ as the receiver, read_pending runs on the responder's thread.
    for (QUdpSocket *s : {group_socket_, device_socket_})
        QObject::connect(s, &QUdpSocket::readyRead, context_, [this, s] { read_pending(s); });
    return true;
}

void udp_responder::read_pending(QUdpSocket *socket)
{
    while (socket->hasPendingDatagrams()) {
        const QNetworkDatagram in = socket->receiveDatagram();
        datagram d;
        d.data = in.data();
        d.sender = in.senderAddress();
        d.sender_port = static_cast<quint16>(in.senderPort());
        d.local = socket == group_socket_ ? socket->localAddress() : address_;
        d.at_ms = clock_ms();
        handler_fn handler;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.append(d);
            // The handler is called on a copy, outside the lock, so set_handler or received() may
            // run meanwhile without blocking or deadlock.
            handler = handler_;
        }
        if (!handler)
            continue;
        QHostAddress to = d.sender;
        if (to.isNull() || to == QHostAddress(QHostAddress::AnyIPv4))
            to = QHostAddress(QHostAddress::LocalHost);
        // Replies always leave from device_socket_, even for datagrams heard on the group socket,
        // so their source is the device's own address.
        for (const QByteArray &reply : handler(d))
            device_socket_->writeDatagram(reply, to, d.sender_port);
    }
}
