#pragma once

#include "ui/screens/screenkit.h"

#include <optional>

namespace torrelin {

struct SettingsFacts;
struct SettingsView;

// The progress bar of the subscription summary: a rounded track, a gradient fill up to the
// fraction, and a bright knob at its end.
class SubBar : public QWidget {
    Q_OBJECT

public:
    SubBar(double fraction, const QColor& color, QWidget* parent = nullptr);
    double fraction() const { return _fraction; }
    QColor color() const { return _color; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double _fraction;
    QColor _color;
};

// The subscription at a glance, on top of the settings page.
QWidget* subSummary(const std::optional<SubInfo>& info, const QDateTime& now);

// The text of the account deletion question for the subscription as it stands at `now`.
QString deleteAccountText(const std::optional<SubInfo>& info, const QDateTime& now);
// The system the start-up options name: the OS layer's word, "Windows" when none was given.
QString systemName(const BuildSettings& build);

class SettingsScreen : public ControllerScreen {
    Q_OBJECT

public:
    explicit SettingsScreen(AppController& controller, QWidget* parent = nullptr);

protected:
    void fill(QVBoxLayout* column) override;

private:
    SettingsFacts _facts() const;
    // One section of the page each.
    void _connection(QVBoxLayout* column, const SettingsView& view, const AppSettings& settings);
    void _system(QVBoxLayout* column, const SettingsView& view, const AppSettings& settings);
    void _notifications(QVBoxLayout* column, const SettingsView& view);
    void _account(QVBoxLayout* column, const SettingsView& view);
    void _app(QVBoxLayout* column, const SettingsView& view);

    static QCoro::Task<void> _confirmLogout(QPointer<SettingsScreen> self, AppController* controller);
    static QCoro::Task<void> _confirmDelete(QPointer<SettingsScreen> self, AppController* controller);
    static QCoro::Task<void> _checkUpdate(QPointer<SettingsScreen> self, AppController* controller);
};

} // namespace torrelin
