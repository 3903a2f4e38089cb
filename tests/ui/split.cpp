/*
 * Drives the screen that lists sites by typing, pasting and clicking, then compares what it shows
 * with what the scripted engine has stored. Each test builds a SplitRig with a starting list, acts
 * on the widgets and reads the result back through rows() and the engine's directDomains. Adding
 * and removing finish in launched work, so that work has to be awaited before anything is
 * compared. The last test checks the tile letter on its own, without a screen.
 */
#include "ui/screens/split.h"

#include "support/async.h"
#include "support/controllerfakes.h"
#include "ui/widgets/cards.h"

#include "support/testmain.h"
#include <QLineEdit>

namespace torrelin {

namespace {

// The screen is built over the rig's controller, so it is declared after the rig and destroyed
// before it.
struct SplitRig {
    test::ControllerRig rig;
    std::unique_ptr<SplitScreen> screen;

    explicit SplitRig(QStringList stored = {}) {
        // Filled in before init, so the list is already stored when the controller and the screen
        // start.
        rig.engine.stored.directDomains = std::move(stored);
        rig.init();
        screen = std::make_unique<SplitScreen>(*rig.c);
        screen->resize(Metrics::windowWidth, Metrics::windowHeight);
        screen->show();
        test::awaitLaunchedWork();
    }

    // Types into the field and presses the add button, as a user would.
    void add(const QString& text) {
        // Typed as a paste: the test keyboard knows only ASCII keys.
        screen->field()->clear();
        // Goes in unchanged, blanks and Cyrillic included, so cleaning it up is left to the
        // screen.
        screen->field()->insert(text);
        auto* button = screen->findChild<QWidget*>(QStringLiteral("add-site"));
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        test::awaitLaunchedWork();
    }

    // Name and letter of every listed site, in order.
    QStringList rows() const {
        test::awaitLaunchedWork();
        QStringList out;
        // Rows are looked up as site-0, site-1 and so on until one is missing. Numbering must
        // therefore have no gaps, or later rows would go unseen.
        for (int i = 0;; ++i) {
            auto* row = screen->findChild<ListRow*>(QStringLiteral("site-%1").arg(i));
            if (!row) {
                return out;
            }
            // Joins both parts into one string, such as "first.org|F", so a single comparison
            // covers name, letter and order.
            out << row->accessibleName() + u'|' + row->findChild<LetterTile*>()->letter();
        }
    }
};

} // namespace

class SplitTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the tests, so the fonts are there before a screen is built.
    void initTestCase() { QVERIFY(Fonts::load()); }

    void emptyList() {
        SplitRig r;
        QVERIFY(r.screen->findChild<QWidget*>(QStringLiteral("sites-empty")));
        QVERIFY(r.rows().isEmpty());
    }

    // A pasted address is normalised and stored; the field clears and the list shows it.
    void addNormalises() {
        SplitRig r({QStringLiteral("first.org")});
        r.add(QStringLiteral("  https://www.Example.com:8443/path?q=1 "));
        QCOMPARE(r.rig.engine.stored.directDomains,
                 (QStringList{QStringLiteral("first.org"), QStringLiteral("example.com")}));
        QVERIFY(r.screen->field()->text().isEmpty());
        QCOMPARE(r.screen->error(), std::nullopt);
        QCOMPARE(r.rows(), (QStringList{QStringLiteral("first.org|F"), QStringLiteral("example.com|E")}));
    }

    void addMessages_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        // The no-break space U+00A0 counts as blank too, so this gets the message for empty input
        // and not the one for a bad address.
        QTest::newRow("blanks only") << QStringLiteral(" \u00A0 ")
                                     << QStringLiteral("Вставьте ссылку или адрес сайта");
        // Duplicates are found after normalising: without its scheme and "/x" this equals the
        // stored "example.com".
        QTest::newRow("duplicate") << QStringLiteral("https://example.com/x")
                                   << QStringLiteral("Этот сайт уже в списке");
        QTest::newRow("not a site") << QStringLiteral("просто текст")
                                    << QStringLiteral("Не похоже на адрес сайта");
    }
    // A refused address keeps the typed text, shows why with a red border, and typing clears it.
    void addMessages() {
        QFETCH(QString, text);
        QFETCH(QString, error);
        SplitRig r({QStringLiteral("example.com")});
        r.add(text);
        QCOMPARE(r.screen->error(), std::optional<QString>(error));
        QCOMPARE(r.screen->field()->text(), text);
        // The same label is checked again after typing, so the screen has to hide it and not
        // delete it.
        auto* shown = r.screen->findChild<TextView*>(QStringLiteral("split-error"));
        QVERIFY(shown->isVisible());
        QCOMPARE(shown->text(), error);
        QVERIFY(r.screen->findChild<SiteField*>()->showsError());
        QCOMPARE(r.rig.engine.stored.directDomains, QStringList{QStringLiteral("example.com")});
        // A refused address must not reach the engine at all; an unchanged list alone would not
        // rule out a needless save.
        QVERIFY(!r.rig.engine.calls.contains(QStringLiteral("updateSettings")));

        // One typed character is enough to clear the message, the label and the red border
        // together.
        QTest::keyClicks(r.screen->field(), QStringLiteral("a"));
        QCOMPARE(r.screen->error(), std::nullopt);
        QVERIFY(!shown->isVisible());
        QVERIFY(!r.screen->findChild<SiteField*>()->showsError());
    }

    // Enter in the field adds too.
    void enterAdds() {
        SplitRig r;
        // Plain ASCII, so real key presses work here and Return arrives as it would from a user.
        QTest::keyClicks(r.screen->field(), QStringLiteral("habr.com"));
        QTest::keyClick(r.screen->field(), Qt::Key_Return);
        test::awaitLaunchedWork();
        QCOMPARE(r.rig.engine.stored.directDomains, QStringList{QStringLiteral("habr.com")});
    }

    // An internationalised site is stored as punycode and shown in Cyrillic, letter included.
    void internationalSite() {
        SplitRig r({QStringLiteral("xn--d1acufc.xn--p1ai")});
        r.add(QStringLiteral("https://пример.рф/страница"));
        // The new site is stored in its punycode form, while the rows below show both sites
        // decoded.
        QCOMPARE(r.rig.engine.stored.directDomains, (QStringList{QStringLiteral("xn--d1acufc.xn--p1ai"),
                                                                 QStringLiteral("xn--e1afmkfd.xn--p1ai")}));
        QCOMPARE(r.rows(), (QStringList{QStringLiteral("домен.рф|Д"), QStringLiteral("пример.рф|П")}));
        // Removing goes by the stored form.
        auto* remove = r.screen->findChild<QWidget*>(QStringLiteral("remove-1"));
        // remove-1 belongs to the second row, shown as "пример.рф"; only its punycode entry may
        // leave the stored list.
        QTest::mouseClick(remove, Qt::LeftButton, {}, remove->rect().center());
        test::awaitLaunchedWork();
        QCOMPARE(r.rig.engine.stored.directDomains, QStringList{QStringLiteral("xn--d1acufc.xn--p1ai")});
    }

    void removeKeepsOrder() {
        SplitRig r({QStringLiteral("a.com"), QStringLiteral("b.com"), QStringLiteral("c.com")});
        // Takes the middle of three, so a wrong index or a changed order would show in the result.
        auto* remove = r.screen->findChild<QWidget*>(QStringLiteral("remove-1"));
        QTest::mouseClick(remove, Qt::LeftButton, {}, remove->rect().center());
        test::awaitLaunchedWork();
        QCOMPARE(r.rig.engine.stored.directDomains,
                 (QStringList{QStringLiteral("a.com"), QStringLiteral("c.com")}));
        // "c.com" is now found as site-1, so the rows are numbered anew after a removal.
        QCOMPARE(r.rows(), (QStringList{QStringLiteral("a.com|A"), QStringLiteral("c.com|C")}));
    }

    void letters_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("letter");
        QTest::newRow("latin") << "example.com"
                               << "E";
        // The letter is upper-cased beyond ASCII as well: "ё" gives "Ё". A digit has no upper case
        // and stays as it is.
        QTest::newRow("cyrillic") << "ёлка.рф"
                                  << "Ё";
        QTest::newRow("digit") << "1c.ru"
                               << "1";
        // An empty name has no first character, so the tile falls back to "?".
        QTest::newRow("empty") << ""
                               << "?";
        // U+10428 takes two UTF-16 units in a QString. Reading only the first unit would give half
        // a character, so the whole code point must be taken and upper-cased to U+10400.
        QTest::newRow("outside the basic plane")
            << QString::fromUcs4(U"\U00010428x") << QString::fromUcs4(U"\U00010400");
    }
    void letters() {
        QFETCH(QString, name);
        QFETCH(QString, letter);
        QCOMPARE(LetterTile::letterOf(name), letter);
    }
};

} // namespace torrelin

TORRELIN_GUI_TEST_MAIN(torrelin::SplitTest)
#include "split.moc"
