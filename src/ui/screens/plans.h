#pragma once

#include "core/service/appapi.h"
#include "ui/screens/screenkit.h"
#include "ui/views/renewal.h"
#include "ui/widgets/tappable.h"

#include <QDateTime>
#include <QTimer>
#include <QVariantAnimation>

#include <chrono>
#include <memory>
#include <optional>

namespace torrelin {

class PrimaryButton;

// --- the subscription tab ---

// The days ring: a track and an arc of the fraction, with the days (or "∞") inside.
class DaysRing : public QWidget {
    Q_OBJECT

public:
    DaysRing(const QString& label, double fraction, const StatePalette& palette, QWidget* parent = nullptr);
    QString label() const { return _label; }
    double fraction() const { return _fraction; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _label;
    double _fraction;
    double _shown = 0;
    StatePalette _palette;
    QVariantAnimation _grow;
    BackgroundCache _background;
};

// The ring's label and fraction for the subscription as it stands at `now`.
struct RingFigures {
    QString label;
    double fraction = 0;
};
RingFigures ringFigures(const std::optional<SubInfo>& info, const QDateTime& now);
// The status line under the plan title.
QString subsStatusLine(const std::optional<SubInfo>& info, const QDateTime& now);
// The two tiles under the card: what was downloaded or is left, and the traffic allowance.
struct SubsTiles {
    QString leftLabel, leftValue, rightLabel, rightValue;
};
SubsTiles subsTiles(const std::optional<SubInfo>& info);

class SubsScreen : public ControllerScreen {
    Q_OBJECT

public:
    explicit SubsScreen(AppController& controller, QWidget* parent = nullptr);

protected:
    void fill(QVBoxLayout* column) override;
};

// --- the renewal page ---

struct RenewTiming {
    std::chrono::milliseconds poll{5000};
    std::chrono::seconds pollFor{1200};
};

// A choice chip: a bold title over a small second line; the selected one is cyan.
class TariffChip : public Tappable {
    Q_OBJECT

public:
    TariffChip(const QString& title, const QString& line, bool selected, Action action,
               QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return _selected; }
    QString title() const { return _title; }
    QSize sizeHint() const override;

protected:
    void paintContent(QPainter& painter) override;

private:
    QString _title;
    QString _line;
    bool _selected;
    double _level;
    QVariantAnimation _anim;
};

class RenewScreen : public ControllerScreen {
    Q_OBJECT

public:
    explicit RenewScreen(AppController& controller, RenewTiming timing = {}, QWidget* parent = nullptr);
    ~RenewScreen() override;

    bool loading() const { return _loading; }
    bool paying() const { return _paying; }
    std::optional<QString> status() const { return _status; }
    bool polling() const { return _poll.isActive(); }
    std::optional<qint64> selectedPack() const { return _packId; }
    // The amount the pay button asks for; absent without tariffs.
    std::optional<qint64> price() const;
    // One payment-status check, as the poll timer runs it.
    void checkNow();

protected:
    void fill(QVBoxLayout* column) override;

private:
    static QCoro::Task<void> _load(QPointer<RenewScreen> self, std::shared_ptr<AccountApi> api);
    static QCoro::Task<void> _payTask(QPointer<RenewScreen> self, std::shared_ptr<AccountApi> api,
                                      AppController* controller, qint64 packId, qint64 months);
    static QCoro::Task<void> _checkTask(QPointer<RenewScreen> self, std::shared_ptr<AccountApi> api,
                                        AppController* controller);
    void _pay();
    void _select(std::optional<qint64> packId, std::optional<qint64> months);
    void _fillSuccess(QVBoxLayout* column);
    void _fillChoices(QVBoxLayout* column);

    RenewTiming _t;
    std::shared_ptr<AccountApi> _api;
    std::optional<Tariffs> _tariffs;
    bool _loading = true;
    std::optional<qint64> _packId;
    std::optional<qint64> _months;
    bool _paying = false;
    bool _checking = false;
    std::optional<QString> _status;
    QDateTime _openedAt;
    QTimer _poll;
    QList<QPointer<TariffChip>> _packChips;
    QList<QPointer<TariffChip>> _termChips;
    QList<qint64> _packIds;
    QList<qint64> _termMonths;
    QPointer<QWidget> _priceLabel;
    QPointer<PrimaryButton> _payButton;
};

} // namespace torrelin
