#pragma once
#include "core/platform/services.h"

namespace kirondo::platform {

// The Downloads folder as the desktop names it (XDG user dirs). None when the
// desktop names no folder or only the home folder itself, which is how the
// XDG user dirs switch a folder off, and when HOME is unset or empty.
class SystemStandardFolders : public StandardFolders {
public:
    std::optional<QString> downloadsFolder() override;
};

} // namespace kirondo::platform
