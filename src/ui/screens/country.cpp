#include "ui/screens/country.h"

#include "core/base/async.h"
#include "ui/widgets/cards.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/indicators.h"
#include "ui/widgets/toggles.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace torrelin {

namespace {
constexpr int flagSize = 30;
} // namespace

CountryScreen::CountryScreen(AppController& controller, QWidget* parent)
    : ControllerScreen(controller, false, parent) {
    // Done here because virtual calls made while the base constructor runs would not reach this
    // class's fill.
    rebuildNow();
}

void CountryScreen::fill(QVBoxLayout* column) {
    AppController* c = &_c;
    const std::optional<QString> stored = _c.edits().current().country;
    column->addWidget(
        new TextView(QStringLiteral("Нужна конкретная страна? Выберите — лучший сервер внутри неё "
                                    "подберём сами. Режим «Сложная сеть» включается сам, когда "
                                    "связь ограничена."),
                     AppText::sub()));

    auto* automatic = new ListCard;
    auto* autoDot = new RadioDot(!stored);
    autoDot->setObjectName(QStringLiteral("radio-auto"));
    auto* autoRow = makeRow(QStringLiteral("Авто"), QStringLiteral("рекомендуем — сами выберем лучший"),
                            rowIcon(QStringLiteral("zap"), Colors::cyan), autoDot,
                            [c] { launch(c->edits().setCountry(std::nullopt), QStringLiteral("country")); });
    autoRow->setObjectName(QStringLiteral("country-auto"));
    automatic->addRow(autoRow);
    column->addWidget(automatic);

    column->addWidget(sectionHeading(QStringLiteral("Страны")));
    const QList<CountryOption> countries = _c.status().countries();
    if (countries.isEmpty()) {
        auto* empty = new GlassCard(16, 18);
        empty->setObjectName(QStringLiteral("countries-empty"));
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        row->addWidget(new AppIcon(QStringLiteral("info"), 20, Colors::cyan), 0, Qt::AlignTop);
        row->addWidget(new TextView(QStringLiteral("Список стран появится после обновления подписки."),
                                    AppText::s(13.5, {.color = Colors::textSecondary, .h = 1.4})),
                       1);
        empty->column()->addLayout(row);
        column->addWidget(empty);
        return;
    }
    auto* list = new ListCard;
    list->setObjectName(QStringLiteral("countries"));
    for (int i = 0; i < countries.size(); ++i) {
        const CountryOption& option = countries[i];
        auto* dot = new RadioDot(option.matches(stored));
        dot->setObjectName(QStringLiteral("radio-%1").arg(i));
        auto* row = makeRow(option.name, {}, new FlagCircle(option.code, flagSize), dot, [c, option] {
            launch(c->edits().setCountry(option), QStringLiteral("country"));
        });
        row->setObjectName(QStringLiteral("country-%1").arg(i));
        list->addRow(row);
    }
    column->addWidget(list);
}

} // namespace torrelin
