#pragma once

#include <QObject>

class QMenu;
class QWidget;

namespace torrelin {

// The edit menu of a text field in Russian: undo, redo, cut, copy, paste, delete, select all,
// each enabled as the field allows. Null for a widget that is not a text field. The caller owns
// the menu.
QMenu* textFieldMenu(QWidget* field);

// Replaces the toolkit's English edit menu in every text field of the application with
// `textFieldMenu`; installed once on the application by the theme.
class TextMenuFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace torrelin
