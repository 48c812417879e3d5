/*
 * Draws the letters and digits first, then inserts the "!" among them.
 */
#include "core/api_key.h"

#include <QRandomGenerator>

namespace kirondo {

QString randomApiKey() {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString key;
    auto *rng = QRandomGenerator::system();
    for (int i = 0; i < 69; ++i)
        key += QLatin1Char(alphabet[rng->bounded(int(sizeof(alphabet) - 1))]);
    // The upper bound is exclusive: positions 1 to 68 keep the "!" from being first or last.
    key.insert(rng->bounded(1, 69), QLatin1Char('!'));
    return key;
}

} // namespace kirondo
