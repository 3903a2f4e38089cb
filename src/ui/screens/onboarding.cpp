/*
 * Draws the sign-in screen and the trial dialog that opens over it, and sends what the user enters
 * to the controller's account. Login runs as a coroutine started from the button or the Enter key:
 * it awaits the account's answer and puts an error, if one comes back, under the field. The
 * controller's changed signal drives the busy look and the label of the trial button, while edits
 * and errors lead to a new layout. The dialog keeps its state in a few members and rebuilds its
 * whole card from them whenever a request starts or fails. Both coroutines check that their widget
 * still exists after waiting, because it can be destroyed in the meantime.
 */
#include "ui/screens/onboarding.h"

#include "core/base/async.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/herogeometry.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/indicators.h"
#include "ui/widgets/labels.h"
#include "ui/widgets/overlaydialog.h"
#include "ui/widgets/painters.h"
#include "ui/widgets/textbox.h"
#include "ui/widgets/textpaint.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace torrelin {

namespace {

constexpr int bottomReserve = 18; // no dock below the sign-in screen
inline const QColor dialogBackground = QColor::fromRgba(0xFF0B1220);
constexpr double dialogRadius = 20;

TextStyle errorStyle() {
    return AppText::s(12.5, {.color = Colors::errorPale, .h = 1.35});
}

// The clipboard's text, trimmed; nothing when it holds none.
std::optional<QString> clipboardText() {
    // Text made only of whitespace counts as empty after trimming, so callers get either a usable
    // string or nothing and need no check of their own.
    const QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        return std::nullopt;
    }
    const QString text = clipboard->text().trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return text;
}

// A pressable centred line: a grey lead-in and the bold handle.
class BotLine : public Tappable {
public:
    BotLine(const QString& handle, Action open, QWidget* parent) : Tappable(parent), _handle(handle) {
        setObjectName(QStringLiteral("onboarding-bot"));
        setFixedHeight(24);
        setTapAction(std::move(open));
        setAccessibleName(QStringLiteral("Ключ из бота: @") + handle);
    }

protected:
    void paintContent(QPainter& p) override {
        const TextStyle lead = AppText::s(13, {.color = Colors::textSecondary});
        const TextStyle bold = AppText::s(13, {.color = Colors::cyanPale, .w = 700});
        const QString first = QStringLiteral("Ключ из бота: ");
        const QString second = QStringLiteral("@") + _handle;
        const double w1 = lineWidth(lead, first);
        // The handle gets what the lead-in leaves, so a long one is cut to the widget instead of
        // running past it. In a 300 px line with a 90 px lead-in and a 110 px handle, w2 is
        // min(111, 210) = 111 and x is (300 - 90 - 111) / 2 = 49.5. When the handle takes all the
        // remaining width, x is 0.
        const double w2 = std::min(lineWidth(bold, second) + 1, width() - w1);
        const double x = (width() - w1 - w2) / 2;
        paintLine(p, QRectF(x, 0, w1 + 1, height()), lead, first);
        paintLine(p, QRectF(x + w1, 0, w2, height()), bold, second);
    }

private:
    QString _handle;
};

// Only the font is taken from the style. The text colour comes from the palette set in the
// KeyField constructor, so changing the colour here has no effect on the input.
void styleInput(QLineEdit* input, bool mono) {
    const TextStyle style =
        mono ? AppText::m(Colors::cyanPale, 12.5) : AppText::s(13.5, {.color = Colors::cyanPale});
    input->setFont(style.font());
}

} // namespace

// --- key field ---

KeyField::KeyField(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("onboarding-field"));
    setFixedHeight(Pieces::keyFieldHeight);
    _input = new QLineEdit(this);
    _input->setObjectName(QStringLiteral("onboarding-input"));
    _input->setFrame(false);
    _input->setPlaceholderText(QStringLiteral("Ссылка-подписка или код из бота"));
    QPalette pal = _input->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, Colors::cyanPale);
    pal.setColor(QPalette::PlaceholderText, Colors::textMuted);
    pal.setColor(QPalette::Highlight, Colors::selection);
    _input->setPalette(pal);
    _input->setAttribute(Qt::WA_MacShowFocusRect, false);
    _input->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    styleInput(_input, false);
    // textChanged also fires for setText, so a pasted or prefilled key switches the typeface and
    // emits edited just as typing does. The font is changed first, so listeners see the field in
    // its final look.
    connect(_input, &QLineEdit::textChanged, this, [this] {
        _restyle();
        emit edited();
    });
    connect(_input, &QLineEdit::returnPressed, this, &KeyField::submitted);
    // The focus belongs to the child input, but the border is painted by this widget, which would
    // not be repainted on a focus change without the filter.
    _input->installEventFilter(this);
    _paste = new SquareIconButton(
        QStringLiteral("paste"), [this] { emit pasteRequested(); }, Pieces::pasteButton,
        QStringLiteral("Вставить из буфера"), Colors::textSecondary, this);
    _paste->setObjectName(QStringLiteral("onboarding-paste"));
}

void KeyField::_restyle() {
    // The placeholder is written in the text face, a key in the monospaced one.
    styleInput(_input, !_input->text().isEmpty());
}

void KeyField::setError(bool error) {
    if (_error != error) {
        _error = error;
        update();
    }
}

// Disabling the input also takes the keyboard focus away from it, and enabling does not give it
// back; _login() restores it when there is something to correct.
void KeyField::setBusy(bool busy) {
    _input->setEnabled(!busy);
    _paste->setEnabled(!busy);
}

void KeyField::resizeEvent(QResizeEvent*) {
    const int icon = 18;
    // The input starts after the 14 px margin, the 18 px icon and a 10 px gap, at 42. The margin
    // and icon size are written again in paintEvent(), so the two places must change together. If
    // the paste button were 36 px in a 340 px field, it would start at 298 and the input would be
    // 298 - 6 - 42 = 250 px wide.
    const int left = 14 + icon + 10;
    _paste->setGeometry(width() - 6 - Pieces::pasteButton, (height() - Pieces::pasteButton) / 2,
                        Pieces::pasteButton, Pieces::pasteButton);
    _input->setGeometry(left, 0, _paste->x() - 6 - left, height());
}

// The border shows where the keyboard is.
bool KeyField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _input && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        update();
    }
    // The event is passed on, not consumed: returning true here would keep the input from handling
    // its own focus change.
    return QWidget::eventFilter(watched, event);
}

void KeyField::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // An error outranks the focus, so the border stays red while the user is in the field and
    // until the error is cleared.
    const QColor border = _error               ? Colors::withAlpha(Colors::red, 0.60)
                          : _input->hasFocus() ? Colors::cyan
                                               : Colors::border;
    p.setPen(QPen(border, Metrics::borderWidth));
    p.setBrush(Colors::fieldBackground);
    // A pen is centred on its path, so the half-pixel inset keeps the outer half of a 1 px border
    // inside the widget instead of being clipped.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Pieces::keyFieldRadius,
                      Pieces::keyFieldRadius);
    paintIcon(p, QStringLiteral("link"), QRectF(14, (height() - 18) / 2.0, 18, 18), Colors::textSecondary);
}

// --- screen ---

OnboardingScreen::OnboardingScreen(AppController& controller, Options options, QWidget* parent)
    : QWidget(parent), _c(controller), _o(options) {
    setObjectName(QStringLiteral("onboarding"));
    const StatePalette calm = StatePalette::calm();

    _body = new QWidget(this);
    auto* column = new QVBoxLayout(_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    auto* chipRow = new QHBoxLayout;
    chipRow->addWidget(new StatusChip(QStringLiteral("Добро пожаловать"), calm, _body));
    chipRow->addStretch();
    column->addLayout(chipRow);
    column->addWidget(
        new Headline(QStringLiteral("Подключитесь"), QStringLiteral("за минуту"), calm, 33, _body));
    _text =
        new TextBox(QStringLiteral("Вставьте ссылку-подписку из бота или кабинета — или попробуйте бесплатно "
                                   "прямо здесь, без Telegram."),
                    AppText::sub(), 6, _body);
    _text->setObjectName(QStringLiteral("onboarding-text"));
    column->addWidget(_text);

    _bottom = new QWidget(this);
    auto* group = new QVBoxLayout(_bottom);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(Pieces::cardGap);
    _field = new KeyField(_bottom);
    group->addWidget(_field);
    _errorText = new TextBox(QString(), errorStyle(), 2, _bottom);
    _errorText->setObjectName(QStringLiteral("onboarding-error"));
    _errorText->hide();
    group->addWidget(_errorText);
    // The actions below hold a guarded pointer, which turns null when the screen is destroyed, so
    // a late call does nothing. The controller is captured as a plain pointer and must outlive the
    // screen.
    const QPointer<OnboardingScreen> self(this);
    _loginButton = new PrimaryButton(
        QStringLiteral("Войти"), QStringLiteral("zap"),
        [self] {
            if (self) {
                launch(self->_login(), QStringLiteral("login"));
            }
        },
        calm, 52, 16.5, _bottom);
    _loginButton->setObjectName(QStringLiteral("onboarding-login"));
    group->addWidget(_loginButton);
    AppController* c = &_c;
    _trial = new GhostButton(
        QStringLiteral("Попробовать бесплатно"), QStringLiteral("gift"),
        [self, c] {
            if (self) {
                showTrialDialog(self->window(), *c);
            }
        },
        48, false, 14.5, Colors::textPale, _bottom);
    _trial->setObjectName(QStringLiteral("onboarding-trial"));
    group->addWidget(_trial);
    const QString handle = _c.options().build.botHandle;
    group->addWidget(new BotLine(
        handle, [c, handle] { c->addresses().open(QStringLiteral("https://t.me/") + handle); }, _bottom));

    connect(_field, &KeyField::submitted, this, [self] {
        if (self) {
            launch(self->_login(), QStringLiteral("login"));
        }
    });
    connect(_field, &KeyField::pasteRequested, this, [self] {
        if (self) {
            launch(self->_paste(), QStringLiteral("paste"));
        }
    });
    // The first edit after a failure removes the message. The check spares every other keystroke a
    // full layout pass.
    connect(_field, &KeyField::edited, this, [this] {
        if (_error) {
            _setError(std::nullopt);
        }
    });
    connect(&_c, &AppController::changed, this, &OnboardingScreen::_sync);
    // The first sync picks up a login already running or a friend's code already known, since
    // changed is emitted only for later events. Prefilling comes last because it writes to the
    // field, whose signals are connected by then.
    _sync();
    if (_o.prefill) {
        _prefill();
    }
}

void OnboardingScreen::_sync() {
    const bool busy = _c.account().loggingIn();
    _loginButton->setBusy(busy);
    _field->setBusy(busy);
    const std::optional<QString> code = _c.account().friendCode();
    // The changed signal can arrive for reasons unrelated to the code, so the button is replaced
    // only when the code differs from the one last shown.
    if (code != _shownFriend) {
        _shownFriend = code;
        // The ghost button's label follows a friend's code from a link.
        auto* group = static_cast<QVBoxLayout*>(_bottom->layout());
        const int at = group->indexOf(_trial);
        AppController* c = &_c;
        const QPointer<OnboardingScreen> self(this);
        auto* replacement = new GhostButton(
            code ? QStringLiteral("🎁 Подарок от друга — получить") : QStringLiteral("Попробовать бесплатно"),
            QStringLiteral("gift"),
            [self, c] {
                if (self) {
                    showTrialDialog(self->window(), *c);
                }
            },
            48, false, 14.5, Colors::textPale, _bottom);
        replacement->setObjectName(QStringLiteral("onboarding-trial"));
        // The new button takes the old one's index, which keeps it between the login button and
        // the bot line. The old one is hidden at once, so the layout skips it, and is deleted
        // later, so it is not destroyed while one of its own handlers may still be running.
        group->insertWidget(at, replacement);
        _trial->hide();
        _trial->deleteLater();
        _trial = replacement;
        _layout();
    }
}

// Keeps the stored error, the message, the red border and the line limit in step; set errors
// through here and not on the single widgets. An absent value clears them all. The layout must
// follow, because both the bottom group and the explanation change height.
void OnboardingScreen::_setError(std::optional<QString> error) {
    _error = std::move(error);
    _errorText->setText(_error.value_or(QString()));
    _errorText->setVisible(_error.has_value());
    _field->setError(_error.has_value());
    // The explanation gives room to the error.
    _text->setMaxLines(_error ? 4 : 6);
    _layout();
}

QCoro::Task<void> OnboardingScreen::_login() {
    const QPointer<OnboardingScreen> self(this);
    AppController& c = _c;
    const QString text = _field->input()->text();
    // The screen may be gone when the answer arrives, so after this point members are reached only
    // through the checked pointer. The key was copied into a local before the wait. An absent
    // error means success, and passing it to _setError() clears an earlier message.
    const std::optional<QString> error = co_await c.account().login(text);
    if (!self) {
        co_return;
    }
    self->_setError(error);
    if (error) {
        // The field was disabled while busy and lost the focus; the correction is typed there.
        self->_field->input()->setFocus(Qt::OtherFocusReason);
    }
}

// Replaces whatever is in the field but does not log in; the user still confirms. With an empty
// clipboard the field keeps its text and only the message appears.
QCoro::Task<void> OnboardingScreen::_paste() {
    const std::optional<QString> text = clipboardText();
    if (text) {
        _field->input()->setText(*text);
        _setError(std::nullopt);
    } else {
        _setError(QStringLiteral("В буфере обмена пусто — скопируйте ссылку в боте"));
    }
    co_return;
}

void OnboardingScreen::_prefill() {
    const std::optional<QString> text = clipboardText();
    // Prefilling is unasked for, so it is stricter than pasting: the clipboard must hold something
    // with a subscription path, and text already in the field is left alone.
    if (text && text->contains(QStringLiteral("/sub/")) && _field->input()->text().isEmpty()) {
        _field->input()->setText(*text);
        // Prefilling is not typing: no error to clear, nothing logged in.
    }
}

// Places the bottom group first, against the lower edge, then fits the body into what remains
// above it. The body starts at its normal top, may rise by at most bodyLift, and loses lines of
// the explanation only when that rise is not enough.
void OnboardingScreen::_layout() {
    _bottom->layout()->activate();
    _body->layout()->activate();
    const HeroGeometry g = HeroGeometry::onboarding();
    const int w = width() - 2 * Pieces::screenMargin;
    const int x = Pieces::screenMargin;
    int limit = height() - bottomReserve;
    // A layout without height-for-width items reports -1 here, in which case the size hint gives
    // the height.
    const int bh = _bottom->layout()->heightForWidth(w) > 0 ? _bottom->layout()->heightForWidth(w)
                                                            : _bottom->sizeHint().height();
    _bottom->setGeometry(x, limit - bh, w, bh);
    // From here on limit is the lowest edge the body may reach, 14 px above the bottom group. With
    // a height of 800 and a group of 200, the group starts at 782 - 200 = 582 and limit becomes
    // 568.
    limit -= bh + 14;
    const auto bodyHeight = [&] {
        _body->layout()->activate();
        return _body->layout()->heightForWidth(w);
    };
    int h = bodyHeight();
    // Where even the lifted body would reach the field, the explanation gives up lines.
    const int fullLines = _error ? 4 : 6;
    // Each pass starts again from the full line count, otherwise lines taken away in a small
    // window would not come back when it grows.
    _text->setMaxLines(fullLines);
    h = bodyHeight();
    // The test uses the lifted position, so lines go only after the whole lift is spent. The loop
    // stops at one line even if the body is still too tall.
    while (g.bodyTop - g.bodyLift + h > limit && _text->maxLines() > 1) {
        _text->setMaxLines(_text->maxLines() - 1);
        h = bodyHeight();
    }
    double y = g.bodyTop;
    if (y + h > limit) {
        // The body rises just as far as needed. With a limit of 568, a body of 220, bodyTop 380
        // and bodyLift 60, the body would end at 600, so y becomes max(348, 320) = 348 and it ends
        // exactly at 568.
        y = std::max(double(limit - h), g.bodyTop - g.bodyLift);
    }
    _body->setGeometry(x, int(y), w, h);
}

void OnboardingScreen::resizeEvent(QResizeEvent*) {
    _layout();
}

void OnboardingScreen::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The same geometry as in _layout(), so the painted horizon and the body text stay matched.
    const HeroGeometry g = HeroGeometry::onboarding();
    paintHeroScene(p, QSizeF(size()), OrbPainter::at(VpnPhase::ready), g.horizonY, g.orbY, g.orbScale);
}

// --- trial dialog ---

TrialDialog::TrialDialog(AppController& controller, QWidget* parent) : QWidget(parent), _c(controller) {
    setObjectName(QStringLiteral("trial-dialog"));
    setFocusPolicy(Qt::StrongFocus);
    // Covers the parent completely, so the barrier dims all of it and presses beside the card land
    // here. The parent must not be null; showTrialDialog() checks that.
    setGeometry(parent->rect());
    _build();
    if (const auto code = _c.account().friendCode()) {
        _code->setText(*code);
    }
}

void TrialDialog::_build() {
    // The code field is a child of the card and dies with it, so its text is saved before the
    // delete and handed to the new field. Every pointer to a child of the card is invalid after
    // the delete and has to be set again below.
    const QString typed = _code ? _code->text() : QString();
    delete _card;
    _card = new QWidget(this);
    const DialogStyle style = buildAppTheme().dialog;
    auto* column = new QVBoxLayout(_card);
    column->setContentsMargins(Pieces::dialogPadding, Pieces::dialogPadding, Pieces::dialogPadding,
                               Pieces::dialogPadding);
    column->setSpacing(10);
    column->addWidget(new TextBox(QStringLiteral("Попробовать бесплатно"), style.title, 0, _card));
    column->addWidget(
        new TextBox(QStringLiteral("Аккаунт создастся прямо здесь — Telegram не нужен. Один пробный "
                                   "период на устройство."),
                    style.content, 0, _card));
    column->addWidget(new TextBox(QStringLiteral("Код друга (если есть)"),
                                  AppText::s(12, {.color = Colors::textSecondary, .w = 600}), 1, _card));
    _code = _buildCodeField(typed);
    column->addWidget(_code);
    column->addWidget(new TextBox(QStringLiteral("По коду друга — 7 дней в подарок"),
                                  AppText::s(12, {.color = Colors::textMuted}), 1, _card));
    _errorText = nullptr;
    if (_error) {
        _errorText = new TextBox(*_error, errorStyle(), 0, _card);
        _errorText->setObjectName(QStringLiteral("trial-error"));
        column->addWidget(_errorText);
    }
    column->addSpacing(6);
    column->addLayout(_buildButtons());
    _card->show();
    // The new card has no position yet. The handler ignores its event argument, so it can be
    // called directly to centre the card; the update then repaints the frame, which the dialog
    // draws around the card's geometry.
    resizeEvent(nullptr);
    update();
    // The friend's code is what the dialog asks for: typing goes there.
    if (isVisible() && !_busy) {
        _code->setFocus(Qt::OtherFocusReason);
    }
}

QLineEdit* TrialDialog::_buildCodeField(const QString& typed) {
    auto* code = new QLineEdit(_card);
    code->setObjectName(QStringLiteral("trial-code"));
    code->setText(typed);
    code->setFixedHeight(44);
    code->setTextMargins(12, 0, 12, 0);
    code->setFont(AppText::m(Colors::cyanPale, 14).font());
    code->setStyleSheet(
        QStringLiteral("QLineEdit { background: #050B16; color: #9EEBFF; border: 1px solid "
                       "rgba(255,255,255,31); border-radius: 12px; } QLineEdit:focus { border-color: %1; }")
            .arg(Colors::cyan.name(QColor::HexRgb)));
    code->setEnabled(!_busy);
    // textEdited is emitted for user input only, so the setText below does not call this handler
    // again. setText moves the cursor to the end, so its place is restored: typing x into AB|C
    // gives ABxC with the cursor at 3, and it stays at 3 in ABXC.
    connect(code, &QLineEdit::textEdited, code, [code](const QString& text) {
        // The code is typed in capitals.
        if (text != text.toUpper()) {
            const int at = code->cursorPosition();
            code->setText(text.toUpper());
            code->setCursorPosition(at);
        }
    });
    // Enter in the field starts, as "Начать" does; posted, because starting rebuilds the card
    // and with it the field whose key press this is.
    connect(
        code, &QLineEdit::returnPressed, this,
        [this] {
            if (!_busy && !_closed) {
                launch(_run(), QStringLiteral("trial"));
            }
        },
        Qt::QueuedConnection);
    return code;
}

QHBoxLayout* TrialDialog::_buildButtons() {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    const QPointer<TrialDialog> self(this);
    // Both actions stay empty while a request runs, so neither button can start a second one or
    // close the dialog. Escape and a click beside the card still close it.
    Tappable::Action cancel;
    Tappable::Action start;
    if (!_busy) {
        cancel = [self] {
            if (self) {
                self->close();
            }
        };
        start = [self] {
            if (self) {
                launch(self->_run(), QStringLiteral("trial"));
            }
        };
    }
    _cancel = new GhostButton(QStringLiteral("Отмена"), {}, cancel, Pieces::dialogButtonHeight, false, 14.5,
                              Colors::textPale, _card);
    _cancel->setObjectName(QStringLiteral("trial-cancel"));
    row->addWidget(_cancel, 1, Qt::AlignTop);
    if (_busy) {
        // The earlier button was deleted with the old card, so the member is cleared to avoid a
        // dangling pointer; the other branch does the same for the spinner.
        _start = nullptr;
        auto* holder = new QWidget(_card);
        holder->setFixedHeight(Pieces::dialogButtonHeight);
        auto* centre = new QHBoxLayout(holder);
        centre->setContentsMargins(0, 0, 0, 0);
        _ring = new RingSpinner(18, Colors::cyan, 2.2, holder);
        _ring->setObjectName(QStringLiteral("trial-busy"));
        centre->addWidget(_ring, 0, Qt::AlignCenter);
        row->addWidget(holder, 1, Qt::AlignTop);
    } else {
        _ring = nullptr;
        _start = new PrimaryButton(QStringLiteral("Начать"), {}, start, StatePalette::calm(),
                                   Pieces::dialogButtonHeight, 14.5, _card);
        _start->setObjectName(QStringLiteral("trial-start"));
        row->addWidget(_start, 1, Qt::AlignTop);
    }
    return row;
}

void TrialDialog::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_code && !_busy) {
        _code->setFocus(Qt::OtherFocusReason);
    }
}

QCoro::Task<void> TrialDialog::_run() {
    const QPointer<TrialDialog> self(this);
    AppController& c = _c;
    // The code is read before _build(), which deletes the field it comes from. _busy and _error
    // are also set first, because _build() takes the look of the card from them.
    const QString code = _code->text();
    _busy = true;
    _error.reset();
    _build();
    const std::optional<QString> error = co_await c.account().registerTrial(code);
    // close() deletes the dialog later, not at once, so it can be closed and still exist here. The
    // second check keeps a closed dialog from rebuilding its card.
    if (!self || self->_closed) {
        co_return;
    }
    self->_busy = false;
    if (!error) {
        self->close();
        co_return;
    }
    // An error of only whitespace still means failure, so a general message replaces it; otherwise
    // the card would show an empty line.
    self->_error = error->trimmed().isEmpty() ? QStringLiteral("Не удалось создать аккаунт") : *error;
    self->_build();
}

// May be called more than once, for example by Escape and then by a finished request; closed is
// emitted only the first time. Deletion is deferred because callers such as mousePressEvent() go
// on running inside this object.
void TrialDialog::close() {
    if (_closed) {
        return;
    }
    _closed = true;
    hide();
    emit closed();
    deleteLater();
}

void TrialDialog::resizeEvent(QResizeEvent*) {
    if (!_card) {
        return;
    }
    centerDialogCard(_card, size());
}

void TrialDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), Colors::barrier);
    p.setPen(QPen(Colors::border, Metrics::borderWidth));
    p.setBrush(dialogBackground);
    p.drawRoundedRect(QRectF(_card->geometry()).adjusted(0.5, 0.5, -0.5, -0.5), dialogRadius, dialogRadius);
}

// A click outside the card closes the dialog, busy or not; a request already sent completes
// in the controller.
void TrialDialog::mousePressEvent(QMouseEvent* event) {
    if (!_card->geometry().contains(event->position().toPoint())) {
        close();
    }
    // Accepting the press stops it from travelling on to the widget the dialog covers.
    event->accept();
}

void TrialDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The dialog belongs to the given widget and deletes itself on closing, so callers should not
// delete it and should keep the result only in a guarded pointer. Without a widget to cover,
// nothing is shown and null is returned.
TrialDialog* showTrialDialog(QWidget* over, AppController& controller) {
    if (!over) {
        return nullptr;
    }
    auto* dialog = new TrialDialog(controller, over);
    dialog->show();
    dialog->raise();
    return dialog;
}

} // namespace torrelin
