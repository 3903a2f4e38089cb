#pragma once

#include "support/async.h"

#include <QTest>
#include <QWidget>

namespace torrelin::test {

// A click in the middle of `w`, then the work it launched run to its end.
inline void tap(QWidget* w) {
    QVERIFY(w);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    awaitLaunchedWork();
}

} // namespace torrelin::test
