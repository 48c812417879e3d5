/*
 * Holds one process-wide observable text, created on the first call.
 */
#include "ui/navigation/search_query.h"

namespace kirondo::ui {

Observable<QString> &kSearchQuery() {
    static Observable<QString> v{QString()};
    return v;
}

} // namespace kirondo::ui
