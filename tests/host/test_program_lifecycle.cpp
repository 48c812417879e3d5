// The program as a person starts it: with no content service configured it
// runs its own, only one Kirondo runs at a time, and no service outlives it.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

namespace {

// Children of pid, read from /proc.
QList<qint64> childrenOf(qint64 pid) {
    QList<qint64> out;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &e : entries) {
        bool ok = false;
        const qint64 p = e.toLongLong(&ok);
        if (!ok) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(p));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        // "pid (comm) state ppid ..."; comm may hold spaces, so start after ")".
        const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && rest[1].toLongLong() == pid) out << p;
    }
    return out;
}

QString commandOf(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromLocal8Bit(f.readAll().replace('\0', ' ')).trimmed();
}

bool alive(qint64 pid) { return ::kill(pid_t(pid), 0) == 0; }

} // namespace

class TestProgramLifecycle : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_list;

    // A fresh home for each run: nothing configured, as after installing.
    QProcessEnvironment freshEnvironment(const QString &home) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"KIRONDO_API_BASE", "KIRONDO_API_KEY", "KIRONDO_SITE_BASE", "KIRONDO_FILMLIST_DB",
                                 "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("KIRONDO_FILMLIST"), m_list);
        QDir().mkpath(home + QStringLiteral("/run"));
        return env;
    }

    // The program's service child, once it runs.
    qint64 serviceOf(QProcess &program) {
        qint64 child = 0;
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    for (qint64 c : childrenOf(program.processId()))
                        if (commandOf(c).contains(QLatin1String("kirondo-service"))) child = c;
                    return child != 0;
                }(),
                20000);
        }();
        return child;
    }

    // Starts the program as installed in a fresh home; its service child.
    qint64 startWithService(QProcess &program, const QProcessEnvironment &env) {
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(KIRONDO_PROGRAM), {});
        if (!program.waitForStarted()) return 0;
        return serviceOf(program);
    }

private Q_SLOTS:
    void initTestCase() {
        m_list = m_dir.filePath(QStringLiteral("list.xz"));
        QProcess gen;
        gen.start(QStringLiteral(KIRONDO_FILMLIST_GEN),
                  {QStringLiteral("--entries"), QStringLiteral("300"), QStringLiteral("--xz"), m_list});
        QVERIFY(gen.waitForFinished(60000));
        QCOMPARE(gen.exitCode(), 0);
    }

    void ownServiceEndsWhenTheProgramIsKilled() {
        QTemporaryDir home;
        QProcess program;
        const qint64 service = startWithService(program, freshEnvironment(home.path()));
        QVERIFY(service > 0);
        // Its key travels in the environment, never on the command line.
        const QString cmd = commandOf(service);
        QVERIFY2(!cmd.contains(QLatin1String("api-key")), qPrintable(cmd));
        QVERIFY(cmd.contains(QLatin1String("--listen 127.0.0.1")));
        QVERIFY(cmd.contains(m_list));
        // The index goes into the user's data folder.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(home.filePath(QStringLiteral(".local/share/Kirondo/filmlist.sqlite"))),
                                 20000);

        program.kill(); // SIGKILL: the program runs no shutdown steps at all
        QVERIFY(program.waitForFinished());
        QTRY_VERIFY_WITH_TIMEOUT(!alive(service), 10000);
    }

    void ownServiceEndsWhenTheProgramIsTerminated() {
        QTemporaryDir home;
        QProcess program;
        const qint64 service = startWithService(program, freshEnvironment(home.path()));
        QVERIFY(service > 0);
        program.terminate();
        QVERIFY(program.waitForFinished());
        QTRY_VERIFY_WITH_TIMEOUT(!alive(service), 10000);
    }

    void secondStartRaisesTheFirstAndEnds() {
        QTemporaryDir home;
        const QProcessEnvironment env = freshEnvironment(home.path());
        QProcess first;
        const qint64 service = startWithService(first, env);
        QVERIFY(service > 0);

        QProcess second;
        second.setProcessEnvironment(env);
        second.start(QStringLiteral(KIRONDO_PROGRAM), {});
        QVERIFY(second.waitForFinished(15000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY2(second.readAllStandardError().contains("already running; its window was raised"),
                 "the second start reached the first");
        // Still one program with one service.
        QCOMPARE(first.state(), QProcess::Running);
        QVERIFY(alive(service));
        QList<qint64> services;
        for (qint64 c : childrenOf(first.processId()))
            if (commandOf(c).contains(QLatin1String("kirondo-service"))) services << c;
        QCOMPARE(services, QList<qint64>{service});

        first.terminate();
        QVERIFY(first.waitForFinished());
        QTRY_VERIFY_WITH_TIMEOUT(!alive(service), 10000);
        // Once the first has ended, a start is a first start again.
        QProcess third;
        QVERIFY(startWithService(third, env) > 0);
        third.kill();
        third.waitForFinished();
    }

    void configuredServiceStartsNoChild() {
        QTemporaryDir home;
        QProcessEnvironment env = freshEnvironment(home.path());
        env.insert(QStringLiteral("KIRONDO_API_BASE"), QStringLiteral("http://127.0.0.1:9/v2"));
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(KIRONDO_PROGRAM), {});
        QVERIFY(program.waitForStarted());
        // Give it time to reach its window; no child appears meanwhile.
        QTest::qWait(1500);
        QCOMPARE(program.state(), QProcess::Running);
        QVERIFY(childrenOf(program.processId()).isEmpty());
        program.kill();
        program.waitForFinished();
    }

    void badFilmListIsRefusedAtOnce() {
        QTemporaryDir home;
        QProcess program;
        program.setProcessEnvironment(freshEnvironment(home.path()));
        program.start(QStringLiteral(KIRONDO_PROGRAM),
                      {QStringLiteral("--filmlist"), QStringLiteral("http://example.org/Filmliste-akt.xz")});
        QVERIFY(program.waitForFinished(15000));
        QCOMPARE(program.exitCode(), 2);
        QVERIFY(program.readAllStandardError().contains("only https://"));
    }
};

QTEST_GUILESS_MAIN(TestProgramLifecycle)
#include "test_program_lifecycle.moc"
