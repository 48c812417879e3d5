/*
 * Judges an address in two stages: first by its range, then against the addresses of this
 * machine's own interfaces. IPv4, plain or mapped into IPv6, goes through one table of blocked
 * networks; other IPv6 addresses are tested by their leading bytes, and those that carry an IPv4
 * address go through the same table. The verdict starts as false, so an address of no known kind
 * is refused.
 */
#include "service/address_check.h"

#include <QList>
#include <QNetworkInterface>

namespace kirondo::service {

namespace {

bool inV4(quint32 a, quint32 net, int bits) {
    const quint32 mask = bits == 0 ? 0 : ~quint32(0) << (32 - bits);
    return (a & mask) == (net & mask);
}

bool publicV4(quint32 a, bool allowLoopback) {
    if (inV4(a, 0x7F000000, 8)) return allowLoopback; // 127/8
    struct Net {
        quint32 net;
        int bits;
    };
    static const Net blocked[] = {
        {0x00000000, 8},  // "this" network
        {0x0A000000, 8},  // private
        {0x64400000, 10}, // shared (carrier-grade NAT)
        {0xA9FE0000, 16}, // link-local, cloud metadata among them
        {0xAC100000, 12}, // private
        {0xC0000000, 24}, // protocol assignments
        {0xC0000200, 24}, // documentation
        {0xC0A80000, 16}, // private
        {0xC6120000, 15}, // benchmarking
        {0xC6336400, 24}, // documentation
        {0xCB007100, 24}, // documentation
        {0xE0000000, 4},  // multicast
        {0xF0000000, 4},  // reserved, broadcast
    };
    for (const Net &n : blocked)
        if (inV4(a, n.net, n.bits)) return false;
    return true;
}

} // namespace

bool isPublicAddress(const QHostAddress &address, bool allowLoopback) {
    if (address.isNull()) return false;
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    bool verdict = false;
    // Despite its name, mapped is also true for a plain IPv4 address, not just for ::ffff:a.b.c.d.
    if (mapped) {
        verdict = publicV4(v4, allowLoopback);
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        const Q_IPV6ADDR a = address.toIPv6Address();
        if (address.isLoopback()) {
            verdict = allowLoopback;
        } else {
            const bool unspecified = address == QHostAddress(QHostAddress::AnyIPv6);
            const bool linkLocal = a[0] == 0xFE && (a[1] & 0xC0) == 0x80; // fe80::/10
            const bool siteLocal = a[0] == 0xFE && (a[1] & 0xC0) == 0xC0; // fec0::/10
            const bool uniqueLocal = (a[0] & 0xFE) == 0xFC;               // fc00::/7
            const bool multicast = a[0] == 0xFF;
            const bool documentation = a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x0D && a[3] == 0xB8;
            // 64:ff9b::/96 and 2002::/16 carry an IPv4 address: judge that one.
            const bool nat64 = a[0] == 0x00 && a[1] == 0x64 && a[2] == 0xFF && a[3] == 0x9B;
            const bool sixToFour = a[0] == 0x20 && a[1] == 0x02;
            bool embeddedOk = true;
            if (nat64)
                embeddedOk = publicV4(
                    quint32(a[12]) << 24 | quint32(a[13]) << 16 | quint32(a[14]) << 8 | a[15], false);
            if (sixToFour)
                embeddedOk =
                    publicV4(quint32(a[2]) << 24 | quint32(a[3]) << 16 | quint32(a[4]) << 8 | a[5], false);
            // Anything in ::/8 but the mapped form handled above is reserved.
            const bool reserved = a[0] == 0x00 && !nat64;
            verdict = !unspecified && !linkLocal && !siteLocal && !uniqueLocal && !multicast &&
                      !documentation && !reserved && embeddedOk;
        }
    }
    if (!verdict) return false;
    // Has to come before the interface check, whose list contains the loopback addresses too and
    // would refuse them again.
    if (address.isLoopback()) return true; // allowed above
    // The machine's own addresses reach its services as well as loopback does.
    static const QList<QHostAddress> own = QNetworkInterface::allAddresses();
    // The tolerant comparison takes ::ffff:a.b.c.d and a.b.c.d as equal, so an own address is
    // found in either form.
    for (const QHostAddress &o : own)
        if (o.isEqual(address, QHostAddress::TolerantConversion)) return false;
    return true;
}

} // namespace kirondo::service
