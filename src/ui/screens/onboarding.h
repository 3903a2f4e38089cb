#pragma once

#include "app/controller.h"
#include "ui/theme.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLineEdit;
class QHBoxLayout;

namespace torrelin {

class PrimaryButton;
class GhostButton;
class TextBox;
class Tappable;

// The key input: a link icon, the text and a paste button, with a red border while an error
// is shown and a cyan one while it has the keyboard.
class KeyField : public QWidget {
    Q_OBJECT

public:
    explicit KeyField(QWidget* parent = nullptr);
    QLineEdit* input() const { return _input; }
    Tappable* pasteButton() const { return _paste; }
    void setError(bool error);
    bool showsError() const { return _error; }
    void setBusy(bool busy);

signals:
    void submitted();
    void pasteRequested();
    void edited();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _restyle();
    QLineEdit* _input;
    Tappable* _paste;
    bool _error = false;
};

// What the sign-in screen is made with besides the controller.
struct OnboardingOptions {
    // Prefill from the clipboard on start (off in demo mode).
    bool prefill = true;
};

// Shown instead of the tabs without an account: paste a link or a bot code, or start a trial.
class OnboardingScreen : public QWidget {
    Q_OBJECT

public:
    using Options = OnboardingOptions;
    explicit OnboardingScreen(AppController& controller, Options options = {}, QWidget* parent = nullptr);

    KeyField* field() const { return _field; }
    PrimaryButton* loginButton() const { return _loginButton; }
    GhostButton* trialButton() const { return _trial; }
    std::optional<QString> error() const { return _error; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void _sync();
    void _setError(std::optional<QString> error);
    void _layout();
    QCoro::Task<void> _login();
    QCoro::Task<void> _paste();
    void _prefill();

    AppController& _c;
    Options _o;
    std::optional<QString> _error;
    std::optional<QString> _shownFriend;
    QWidget* _body = nullptr;
    TextBox* _text = nullptr;
    QWidget* _bottom = nullptr;
    KeyField* _field = nullptr;
    TextBox* _errorText = nullptr;
    PrimaryButton* _loginButton = nullptr;
    GhostButton* _trial = nullptr;
};

// The trial dialog over `over`: a friend's code and "Начать". A click outside closes it.
class TrialDialog : public QWidget {
    Q_OBJECT

public:
    TrialDialog(AppController& controller, QWidget* parent);
    QLineEdit* codeInput() const { return _code; }
    bool isBusy() const { return _busy; }
    std::optional<QString> error() const { return _error; }
    Tappable* startButton() const { return _start; }
    void close();

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void _build();
    QLineEdit* _buildCodeField(const QString& typed);
    QHBoxLayout* _buildButtons();
    QCoro::Task<void> _run();

    AppController& _c;
    bool _busy = false;
    bool _closed = false;
    std::optional<QString> _error;
    QWidget* _card = nullptr;
    QLineEdit* _code = nullptr;
    TextBox* _errorText = nullptr;
    Tappable* _start = nullptr;
    Tappable* _cancel = nullptr;
    QWidget* _ring = nullptr;
};

TrialDialog* showTrialDialog(QWidget* over, AppController& controller);

} // namespace torrelin
