/*
 * Checks the Punycode encoder and decoder in three ways: fixed samples in both directions,
 * malformed input that must be refused, and generated labels compared with Python's own codec. The
 * last one runs python3 as a child process and is skipped where it is not installed. Both
 * functions handle the bare encoding, without the xn-- prefix used in domain names.
 */
#include "core/subscription/punycode.h"

#include "support/testmain.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace torrelin {

class PunycodeTest : public QObject {
    Q_OBJECT

private slots:
    void knownVectors_data();
    void knownVectors();
    void decodeFailures_data();
    void decodeFailures();
    void agreesWithPython();
};

void PunycodeTest::knownVectors_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("encoded");
    // Samples from the Punycode RFC, plus the shapes labels take here.
    QTest::newRow("arabic") << QString::fromUtf8("ليهمابتكلموشعربي؟") << "egbpdaj6bu4bxfgehfvwxn";
    QTest::newRow("chinese") << QString::fromUtf8("他们为什么不说中文") << "ihqwcrb4cv8a8dqg056pqjye";
    QTest::newRow("russian") << QString::fromUtf8("почемужеонинеговорятпорусски")
                             << "b1abfaaepdrnnbgefbadotcwatmq2g4l";
    QTest::newRow("mixed with basic") << QString::fromUtf8("3年B組金八先生") << "3B-ww4c5e180e575a65lsy2b";
    // Only the last hyphen separates the basic characters from the digits, so earlier ones belong
    // to the label.
    QTest::newRow("leading hyphen basic")
        << QString::fromUtf8("安室奈美恵-with-SUPER-MONKEYS") << "-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n";
    // A label of basic characters alone still gets the delimiter, which adds one hyphen at the
    // end.
    QTest::newRow("all basic") << "-> $1.00 <-"
                               << "-> $1.00 <--";
    QTest::newRow("cyrillic label") << QString::fromUtf8("пример") << "e1afmkfd";
    // The emoji takes two UTF-16 units in a QString but must be encoded as one code point.
    QTest::newRow("outside the BMP") << QString::fromUtf8("a😀b") << "ab-no82a";
    QTest::newRow("empty") << ""
                           << "";
}

// Comparing with an optional keeps a decoded empty label apart from a failure.
void PunycodeTest::knownVectors() {
    QFETCH(QString, label);
    QFETCH(QString, encoded);
    QCOMPARE(punycodeEncode(label), encoded);
    QCOMPARE(punycodeDecode(encoded), std::optional<QString>(label));
}

void PunycodeTest::decodeFailures_data() {
    QTest::addColumn<QString>("encoded");
    QTest::newRow("not a digit") << "zz!";
    // A number ends at the first digit below its threshold, and here the text runs out before one
    // comes.
    QTest::newRow("ends inside a number") << "80akhbyknj4";
    // With nothing before it, the hyphen does not count as a delimiter and is no valid digit
    // either.
    QTest::newRow("leading delimiter is read as a digit") << "-80a";
    // 9 is the highest digit, worth 35, so the number grows at each position until it is far past
    // U+10FFFF.
    QTest::newRow("beyond unicode") << "99999999999";
    QTest::newRow("non-basic before the delimiter") << QString::fromUtf8("я-80a");
}

void PunycodeTest::decodeFailures() {
    QFETCH(QString, encoded);
    QCOMPARE(punycodeDecode(encoded), std::nullopt);
}

namespace {

// Labels mixing the scripts users actually type, with hyphens, digits and emoji.
QStringList generatedLabels(int count) {
    // Both ends are inclusive. No range holds a line break or a blank, which the exchange with
    // Python relies on.
    static const QList<QPair<char32_t, char32_t>> ranges = {
        {'a', 'z'},     {'0', '9'},       {'-', '-'},       {0x430, 0x44F},   {0x401, 0x401},
        {0x3B1, 0x3C9}, {0x4E00, 0x4E80}, {0x0627, 0x064A}, {0x00E0, 0x00FF}, {0x1F600, 0x1F64F}};
    // The fixed seed yields the same labels on each run, so a failure can be repeated.
    QRandomGenerator random(20240601);
    QStringList labels;
    for (int i = 0; i < count; ++i) {
        // The length is 1 to 30. An empty label at either end of the list would be lost when the
        // output is trimmed.
        const int length = 1 + random.bounded(30);
        // Each label draws from two or three ranges so deltas vary in size.
        QList<int> picked;
        // The bound is drawn again on each pass: the first two always run, the third runs half the
        // time, and a fourth never does. The same range can be picked twice.
        for (int r = 0; r < 2 + random.bounded(2); ++r)
            picked << random.bounded(int(ranges.size()));
        QList<char32_t> points;
        for (int c = 0; c < length; ++c) {
            const auto& range = ranges[picked[random.bounded(int(picked.size()))]];
            points << char32_t(range.first + random.bounded(int(range.second - range.first + 1)));
        }
        labels << QString::fromUcs4(points.constData(), points.size());
    }
    return labels;
}

} // namespace

void PunycodeTest::agreesWithPython() {
    const QString python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty())
        QSKIP("python3 is not installed; the cross-check against its punycode codec cannot run");

    const QStringList labels = generatedLabels(400);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath("labels.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(labels.join(u'\n').toUtf8());
    file.close();

    QProcess process;
    // Labels travel in a UTF-8 file with the encoding named on both sides, so the system locale
    // cannot alter them. The answer is plain ASCII.
    process.start(python, {"-c",
                           "import sys\n"
                           "labels = open(sys.argv[1], encoding='utf-8').read().split('\\n')\n"
                           "print('\\n'.join(l.encode('punycode').decode('ascii') for l in labels))\n",
                           file.fileName()});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
    // print adds a final line break, and without trimming it the split would return one entry too
    // many.
    const QStringList expected = QString::fromUtf8(process.readAllStandardOutput()).trimmed().split(u'\n');
    QCOMPARE(expected.size(), labels.size());

    for (int i = 0; i < labels.size(); ++i) {
        const QString context = labels[i] + " -> " + expected[i];
        QVERIFY2(punycodeEncode(labels[i]) == expected[i], qPrintable(context));
        QVERIFY2(punycodeDecode(expected[i]) == labels[i], qPrintable(context));
        // Digits are read in either case; only the part after the delimiter is digits.
        const qsizetype dash = expected[i].lastIndexOf(u'-');
        // Basic characters are copied literally, so their case must stay: "ab-no82a" becomes
        // "ab-NO82A". Without a hyphen dash is -1, left(0) is empty and the whole text is raised.
        const QString upper = expected[i].left(dash + 1) + expected[i].mid(dash + 1).toUpper();
        QVERIFY2(punycodeDecode(upper) == labels[i], qPrintable(context));
    }
}

} // namespace torrelin

TORRELIN_TEST_MAIN(torrelin::PunycodeTest)
#include "punycode.moc"
