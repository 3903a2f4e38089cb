#include "ui/screens/rootoverlays.h"

#include "core/base/async.h"
#include "ui/theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/indicators.h"
#include "ui/widgets/tappable.h"
#include "ui/widgets/updateprompt.h"

#include <QTimer>

namespace torrelin {

RootOverlays::RootOverlays(QWidget& root, AppController& controller, std::chrono::milliseconds toastFor,
                           Hooks hooks)
    : _root(root), _c(controller), _toastFor(toastFor), _hooks(std::move(hooks)) {}

OverlayDialog* RootOverlays::dialog() const {
    for (auto* d : _root.findChildren<OverlayDialog*>(Qt::FindDirectChildrenOnly)) {
        if (!d->isFinished()) {
            return d;
        }
    }
    return nullptr;
}

QWidget* RootOverlays::modal() const {
    const QWidget* body = _hooks.body();
    const QObjectList& kids = _root.children();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
        auto* w = qobject_cast<QWidget*>(*it);
        if (w && w != body && w != _toast && !w->isHidden()) {
            return w;
        }
    }
    return nullptr;
}

void RootOverlays::raise() {
    if (_toast) {
        _toast->raise();
    }
    // Questions, the trial and the update dialogs stay over whatever the screen rebuilt.
    const QWidget* body = _hooks.body();
    for (auto* w : _root.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w != body && w != _toast) {
            w->raise();
        }
    }
}

void RootOverlays::scheduleCheck() {
    if (_checkScheduled) {
        return;
    }
    _checkScheduled = true;
    // After the frame this change produces; a screen gone by then does nothing.
    QTimer::singleShot(0, &_root, [this] {
        _checkScheduled = false;
        _check();
    });
}

void RootOverlays::_check() {
    if (_c.status().initDone()) {
        if (const std::optional<QString> text = _c.notices().takeToast()) {
            _showToast(*text);
        }
        const auto& update = _c.status().state().update;
        if (update && update->mandatory && !_mandatoryOpen) {
            _openMandatory();
        }
    }
    _hooks.checked();
}

void RootOverlays::_openMandatory() {
    _mandatoryOpen = true;
    // The mark clears when the dialog closes, so a later change may open it again; the overlays
    // go with the root screen.
    auto run = [](QPointer<QWidget> root, RootOverlays* self, AppController* c) -> QCoro::Task<void> {
        co_await showMandatoryUpdateDialog(root.data(), c);
        if (root) {
            self->_mandatoryOpen = false;
        }
    };
    launch(run(&_root, this, &_c), QStringLiteral("mandatory update"));
}

void RootOverlays::_showToast(const QString& text) {
    delete _toast.data();
    // Above the dock where it shows; near the bottom edge on screens without one.
    const int inset =
        _hooks.dockShown() ? buildAppTheme().toast.bottomInset : buildAppTheme().toast.sideInset;
    QRect avoid;
    if (Tappable::lastTapWindow() && Tappable::lastTapWindow() == _root.window()) {
        const QRect area = Tappable::lastTapArea();
        avoid = QRect(_root.mapFrom(_root.window(), area.topLeft()), area.size());
    }
    _toast = new Toast(text, _toastFor, &_root, inset, avoid);
    _toast->show();
    raise();
    _hooks.toastShown(text);
}

} // namespace torrelin
