#pragma once

// The sandbox tool as a process, with the sandbox program under it: started, watched through
// the phase lines the program prints in its headless mode, and steered with `sandbox control`.

#include "support/testpaths.h"

#include <QObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace torrelin::test {

struct SandboxRun {
    QTemporaryDir dir;
    QProcess process;
    QString output;

    QString folder;

    // In `into`, when given, instead of a folder of its own.
    void start(const QStringList& programArgs, const QString& into = {}, const QStringList& sandboxArgs = {},
               bool signIn = true) {
        folder = into.isEmpty() ? dir.path() : into;
        process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process, &QProcess::readyRead, &process,
                         [this] { output += QString::fromUtf8(process.readAll()); });
        process.start(QStringLiteral(TORRELIN_SANDBOX_BIN),
                      (signIn ? QStringList{QStringLiteral("--sign-in")} : QStringList()) +
                          QStringList{QStringLiteral("--dir"), folder} + sandboxArgs +
                          QStringList{QStringLiteral(TORRELIN_SANDBOX_PROGRAM)} + programArgs);
    }
    bool ended(int boundMs = 120000) {
        return QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, boundMs);
    }
    // Whether a line "phase=<phase> …" (a pattern) appears in the output from `from` on.
    bool reached(const QString& phase, qsizetype from = 0, int boundMs = 120000) {
        const QRegularExpression line(QStringLiteral("^phase=") + phase + QStringLiteral("( |$)"),
                                      QRegularExpression::MultilineOption);
        const auto seen = [&] { return line.match(output.mid(from)).hasMatch(); };
        return QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning || seen(); }, boundMs) &&
               seen();
    }
    // `sandbox control <folder> <command…>`: its exit code and what it printed.
    std::pair<int, QString> control(const QStringList& command) const {
        QProcess tool;
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(QStringLiteral(TORRELIN_SANDBOX_BIN),
                   QStringList{QStringLiteral("control"), folder} + command);
        if (!tool.waitForFinished(15000)) {
            tool.kill();
            tool.waitForFinished();
            return {-1, QStringLiteral("no answer")};
        }
        return {tool.exitCode(), QString::fromUtf8(tool.readAll()).trimmed()};
    }
    // For a failure's message: the exit code and what came after the sandbox's opening lines,
    // which alone fill the length of a message QtTest prints.
    QString said() const {
        QStringList lines = output.split(u'\n');
        while (!lines.isEmpty() && lines.first().startsWith(QLatin1String("sandbox:"))) {
            lines.removeFirst();
        }
        return QStringLiteral("exit code %1\n").arg(process.exitCode()) + lines.join(u'\n');
    }
    QString dataDir() const { return folder + QStringLiteral("/data/Torrelin"); }
    QString serviceDir() const { return folder + QStringLiteral("/service"); }
};

} // namespace torrelin::test
