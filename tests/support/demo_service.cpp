/*
 * Turns the test's options into the launch options of a loopback service and exposes its addresses
 * and key as settings. Construction only prepares m_service; start() runs the program.
 */
#include "support/demo_service.h"

namespace kirondo::test {

namespace {

launch::LoopbackService::Options launchOptions(const DemoServiceProcess::Options &o) {
    // The values are positional, so their order must match the fields of LoopbackService::Options.
    // Zeros are passed explicitly: defaults give "--throttle-kbps 0 --latency-ms 0".
    return {o.program.isEmpty() ? DemoServiceProcess::programPath() : o.program,
            QStringLiteral("KIRONDO_DEMO_API_KEY"),
            o.apiKey,
            {QStringLiteral("--throttle-kbps"), QString::number(o.throttleKBps),
             QStringLiteral("--latency-ms"), QString::number(o.latencyMs)}};
}

} // namespace

DemoServiceProcess::DemoServiceProcess()
    : DemoServiceProcess(Options{}) {}

DemoServiceProcess::DemoServiceProcess(Options options)
    : m_service(launchOptions(options)) {}

DemoServiceProcess::~DemoServiceProcess() = default;

QString DemoServiceProcess::programPath() {
    const QString fromEnv = qEnvironmentVariable("KIRONDO_DEMO_SERVICE");
    // A variable set to an empty string counts as unset and falls through.
    if (!fromEnv.isEmpty()) return fromEnv;
#ifdef KIRONDO_DEMO_SERVICE
    return QStringLiteral(KIRONDO_DEMO_SERVICE);
#else
    return QStringLiteral("kirondo-demo-service");
#endif
}

kirondo::Settings DemoServiceProcess::settings() const {
    kirondo::Settings s;
    s.apiBase = apiBase();
    s.apiKey = apiKey();
    s.siteBase = baseUrl();
    return s;
}

} // namespace kirondo::test
