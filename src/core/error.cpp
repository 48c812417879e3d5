/*
 * Rethrows the exception being handled to learn its type and prints it to stderr; outside a catch
 * block there is none, so nothing is printed.
 */
#include "core/error.h"

#include <cstdio>
#include <exception>

namespace kirondo {

void logCaught(const char *where) {
    const std::exception_ptr caught = std::current_exception();
    if (!caught) return;
    try {
        std::rethrow_exception(caught);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kirondo: %s: %s\n", where, e.what());
    } catch (...) {
        std::fprintf(stderr, "kirondo: %s: failed without a message\n", where);
    }
}

} // namespace kirondo
