#pragma once

#include "ui/screens/screenkit.h"

#include <QTimer>

#include <chrono>

class QPlainTextEdit;
class QScrollArea;

namespace torrelin {

class RingSpinner;
class SquareIconButton;

struct SupportTiming {
    std::chrono::milliseconds poll{15000};
};

// One message of the chat: the user's on the right in cyan, support's on the left.
class ChatBubble : public QWidget {
    Q_OBJECT

public:
    static constexpr int maxWidth = 300;
    explicit ChatBubble(const SupportEntry& entry, QWidget* parent = nullptr);
    const SupportEntry& entry() const { return _entry; }
    QSize bubbleSize(int available) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    SupportEntry _entry;
};

// The support chat: the conversation anchored to the bottom and the question field under it.
// While open it checks for replies every 15 seconds and marks them seen.
class SupportScreen : public QWidget {
    Q_OBJECT

public:
    explicit SupportScreen(AppController& controller, SupportTiming timing = {}, QWidget* parent = nullptr);
    QPlainTextEdit* field() const { return _field; }
    QList<ChatBubble*> bubbles() const;
    bool polling() const { return _timer.isActive(); }
    // Runs what the send button and the keyboard's send run.
    void send();
    void rebuildNow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    static QCoro::Task<void> _check(QPointer<SupportScreen> self, AppController* controller);
    static QCoro::Task<void> _sendTask(QPointer<SupportScreen> self, AppController* controller, QString text);
    void _tick();
    void _fitField();
    void _layoutParts();

    AppController& _c;
    SupportTiming _t;
    QWidget* _glow;
    QScrollArea* _scroll;
    QPointer<QWidget> _list;
    QWidget* _inputRow;
    QPlainTextEdit* _field;
    SquareIconButton* _sendButton;
    RingSpinner* _spinner;
    QTimer _timer;
    bool _checking = false;
    PostedCall _rebuild{this, [this] { rebuildNow(); }};
    int _shownCount = -1;
};

} // namespace torrelin
