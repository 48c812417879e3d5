#pragma once
// Starts the content service the screens are rendered against; it stops when
// the returned object goes. Each returns null with *error set when it fails.
#include "launcher/loopback_service.h"

#include <QString>
#include <memory>

namespace kirondo::screens {

// kirondo-demo-service, next to this program or $KIRONDO_DEMO_SERVICE.
std::unique_ptr<launch::LoopbackService> startDemoService(QString *error);

// kirondo-service, next to this program's build folder or $KIRONDO_SERVICE,
// over a film list file with its index at indexPath; waits until its import is
// done, as the screens need the index.
std::unique_ptr<launch::LoopbackService> startContentService(const QString &filmlist,
                                                             const QString &indexPath, QString *error);

} // namespace kirondo::screens
