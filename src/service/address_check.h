#pragma once
// Which network addresses the service may fetch pages and pictures from on
// behalf of an address it did not choose: only public ones, never this
// machine or a network behind it.
#include <QHostAddress>

namespace kirondo::service {

// False for loopback (unless allowLoopback), private, shared, link-local,
// unique-local, multicast, unspecified and reserved addresses, IPv4 inside
// IPv6 judged as IPv4, and any address of this machine's interfaces.
bool isPublicAddress(const QHostAddress &address, bool allowLoopback);

} // namespace kirondo::service
