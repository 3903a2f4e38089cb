#pragma once

#include "ui/screens/screenkit.h"

#include <chrono>
#include <optional>

namespace torrelin {

// Whole seconds a run took as the summary says it: rounded half away from zero, at least 1.
qint64 diagSeconds(std::chrono::milliseconds took);
// "проверили за 3 секунды · 14:05", either part left out when absent.
QString diagSummaryLine(std::optional<std::chrono::milliseconds> took, std::optional<QDateTime> at);
// A short detail with a digit is a measured value shown on the right, else a subtitle.
bool detailIsValue(const QString& detail);

// One diagnostics step: a round mark, the title, and the detail as value or subtitle.
class DiagRow : public QWidget {
    Q_OBJECT

public:
    explicit DiagRow(const DiagStep& step, QWidget* parent = nullptr);
    DiagStep step() const { return _step; }
    // The detail as shown on the right, empty when it is the subtitle.
    QString value() const { return _value; }
    QString subtitle() const { return _subtitle; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double _textWidth(int width) const;
    DiagStep _step;
    QString _value;
    QString _subtitle;
};

// The connection check: a running card while it runs, then the summary and the steps.
class DiagScreen : public ControllerScreen {
    Q_OBJECT

public:
    explicit DiagScreen(AppController& controller, QWidget* parent = nullptr);
    bool showsRunning() const { return _running; }

protected:
    void fill(QVBoxLayout* column) override;

private:
    bool _running = true;
};

} // namespace torrelin
