/*
 * Builds the edit menu for single-line and multi-line text fields and opens it in place of the
 * toolkit's own. The event filter takes a context-menu event, finds the field it belongs to, has
 * the menu built for that field's type and pops it up at the pointer. What is enabled is read from
 * the field and the clipboard once, while the menu is built, so a menu describes the moment it was
 * opened. The actions run later and therefore hold only guarded pointers to the field.
 */
#include "ui/widgets/textmenu.h"

#include <QAbstractScrollArea>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

#include <optional>

#include <functional>

namespace torrelin {

namespace {

struct Entry {
    QString label;
    QKeySequence keys;
    bool enabled;
    std::function<void()> run;
};

bool clipboardHasText() {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard && !clipboard->text().isEmpty();
}

// Turns the entries into a menu, an empty optional becoming a separator. The field is the menu's
// parent, so a menu that is still there when the field is destroyed goes with it.
QMenu* build(QWidget* field, const QList<std::optional<Entry>>& entries) {
    auto* menu = new QMenu(field);
    menu->setObjectName(QStringLiteral("text-menu"));
    for (const auto& entry : entries) {
        if (!entry) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(entry->label);
        action->setShortcut(entry->keys);
        action->setEnabled(entry->enabled);
        // The field as context object drops the connection when the field is destroyed.
        QObject::connect(action, &QAction::triggered, field, entry->run);
    }
    return menu;
}

QMenu* lineMenu(QLineEdit* edit) {
    const QPointer<QLineEdit> e(edit);
    const bool writable = !edit->isReadOnly();
    const bool selected = edit->hasSelectedText();
    // A password's characters never leave the field.
    const bool plain = edit->echoMode() == QLineEdit::Normal;
    // Wraps a member function as a closure that does nothing once the field is gone. The raw
    // pointer is taken with data() because QPointer has no ->* operator of its own.
    auto call = [e](auto method) {
        return [e, method] {
            if (e) {
                (e.data()->*method)();
            }
        };
    };
    // Cut and copy need the normal echo mode, since both would put the characters on the
    // clipboard. Paste and delete stay available in a password field, as neither reveals anything.
    return build(edit, {
                           Entry{QStringLiteral("Отменить"), QKeySequence::Undo,
                                 writable && edit->isUndoAvailable(), call(&QLineEdit::undo)},
                           Entry{QStringLiteral("Повторить"), QKeySequence::Redo,
                                 writable && edit->isRedoAvailable(), call(&QLineEdit::redo)},
                           std::nullopt,
                           Entry{QStringLiteral("Вырезать"), QKeySequence::Cut, writable && selected && plain,
                                 call(&QLineEdit::cut)},
                           Entry{QStringLiteral("Копировать"), QKeySequence::Copy, selected && plain,
                                 call(&QLineEdit::copy)},
                           Entry{QStringLiteral("Вставить"), QKeySequence::Paste,
                                 writable && clipboardHasText(), call(&QLineEdit::paste)},
                           Entry{QStringLiteral("Удалить"), QKeySequence(), writable && selected,
                                 call(&QLineEdit::del)},
                           std::nullopt,
                           Entry{QStringLiteral("Выделить всё"), QKeySequence::SelectAll,
                                 !edit->text().isEmpty(), call(&QLineEdit::selectAll)},
                       });
}

// QPlainTextEdit and QTextEdit share these members but no base that has them.
template <typename Edit> QMenu* documentMenu(Edit* edit) {
    const QPointer<Edit> e(edit);
    const bool writable = !edit->isReadOnly();
    const bool selected = edit->textCursor().hasSelection();
    QTextDocument* doc = edit->document();
    auto call = [e](auto method) {
        return [e, method] {
            if (e) {
                (e.data()->*method)();
            }
        };
    };
    return build(
        edit,
        {
            Entry{QStringLiteral("Отменить"), QKeySequence::Undo, writable && doc->isUndoAvailable(),
                  call(&Edit::undo)},
            Entry{QStringLiteral("Повторить"), QKeySequence::Redo, writable && doc->isRedoAvailable(),
                  call(&Edit::redo)},
            std::nullopt,
            Entry{QStringLiteral("Вырезать"), QKeySequence::Cut, writable && selected, call(&Edit::cut)},
            Entry{QStringLiteral("Копировать"), QKeySequence::Copy, selected, call(&Edit::copy)},
            Entry{QStringLiteral("Вставить"), QKeySequence::Paste, writable && clipboardHasText(),
                  call(&Edit::paste)},
            Entry{QStringLiteral("Удалить"), QKeySequence(), writable && selected,
                  [e] {
                      if (e) {
                          // textCursor() returns a copy, but the copy edits the same document, so
                          // the selected text really goes and the removal can be undone.
                          e->textCursor().removeSelectedText();
                      }
                  }},
            std::nullopt,
            Entry{QStringLiteral("Выделить всё"), QKeySequence::SelectAll, !doc->isEmpty(),
                  call(&Edit::selectAll)},
        });
}

// The field a context-menu event belongs to: scrolling editors get it on their viewport.
QWidget* fieldOf(QObject* watched) {
    // A line edit receives the event itself, so it is its own field.
    if (auto* line = qobject_cast<QLineEdit*>(watched)) {
        return line;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    auto* area = widget ? qobject_cast<QAbstractScrollArea*>(widget->parentWidget()) : nullptr;
    // Comparing with the viewport leaves out the area's other children, such as its scroll bars,
    // and the type test leaves out scroll areas that do not edit text.
    if (area && area->viewport() == widget &&
        (qobject_cast<QPlainTextEdit*>(area) || qobject_cast<QTextEdit*>(area))) {
        return area;
    }
    return nullptr;
}

} // namespace

QMenu* textFieldMenu(QWidget* field) {
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
        return lineMenu(line);
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) {
        return documentMenu(plain);
    }
    if (auto* rich = qobject_cast<QTextEdit*>(field)) {
        return documentMenu(rich);
    }
    return nullptr;
}

bool TextMenuFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ContextMenu) {
        return false;
    }
    QWidget* field = fieldOf(watched);
    // The filter sees the event before the widget applies its policy, so a field with another
    // policy must be let through here or its own handling would never run.
    if (!field || field->contextMenuPolicy() != Qt::DefaultContextMenu) {
        return false;
    }
    // Not null here: fieldOf returns only the three types that textFieldMenu handles.
    QMenu* menu = textFieldMenu(field);
    // popup() returns at once, with the menu still open, so the menu has to delete itself on
    // closing; otherwise each right click would leave one more behind under the field.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
    // Consuming the event keeps the field from opening its standard menu as well.
    return true;
}

} // namespace torrelin
