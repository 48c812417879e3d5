#pragma once
// The app configuration the services hand out as "/app_config.json". The
// desktop program shows no advertising, so every switch in it is off; only
// the About text differs between services.
#include "wire/json.h"

#include <QString>

namespace kirondo {

Json adFreeAppConfig(const QString &aboutHtml);

} // namespace kirondo
