// scripts/setup on a machine that already has every package calls no package manager.

#include "support/testmain.h"
#include "support/testpaths.h"

#include <QProcess>
#include <QTemporaryDir>

class SetupScriptTest : public QObject {
    Q_OBJECT

private slots:
    void completeMachineCallsNoPackageManager() {
        // The test command runs the setup first, so this machine has everything it lists.
        QTemporaryDir bin;
        const QString calls = bin.filePath("calls.txt");
        for (const char* name : {"apt-get", "apt"}) {
            QFile tool(bin.filePath(QString::fromLatin1(name)));
            QVERIFY(tool.open(QIODevice::WriteOnly));
            tool.write(("#!/bin/sh\necho \"$0 $*\" >> '" + calls + "'\nexit 1\n").toUtf8());
            tool.close();
            QVERIFY(tool.setPermissions(tool.permissions() | QFileDevice::ExeOwner));
        }
        QProcess setup;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PATH", bin.path() + ":" + env.value("PATH"));
        setup.setProcessEnvironment(env);
        setup.start(QStringLiteral(TORRELIN_SOURCE_DIR "/scripts/setup"), {});
        QVERIFY(setup.waitForFinished(60000));
        QVERIFY2(!QFile::exists(calls), qPrintable(QString::fromUtf8(setup.readAllStandardError())));
        QCOMPARE(setup.exitCode(), 0);
    }
};

TORRELIN_TEST_MAIN(SetupScriptTest)
#include "setupscript.moc"
