#pragma once
#include <QString>

namespace kirondo {

// A fresh key of the services' form: 69 letters and digits and one "!", from
// the system's random source. For a service started on this machine.
QString randomApiKey();

} // namespace kirondo
