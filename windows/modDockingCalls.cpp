/*
 * Works out where the receive windows and the hex keypad belong beside the main window, moves them
 * there and shows or hides them. The place functions are plain arithmetic on frames in twips; the
 * docking procedures feed them the present frames from FrameOf() and pass the result to dock().
 * Forms holds the windows, so nothing is stored here.
 */
#include "windows/modDockingCalls.h"

#include "windows/frmHEXQuickKeys.h"
#include "windows/frmHexRx.h"
#include "windows/frmMain.h"
#include "windows/frmPassHexRx.h"
#include "windows/frmPassThruRx.h"
#include "windows/toolkit/Forms.h"

#include <QPointer>

namespace modDockingCalls {

namespace {

void setLeft(QWidget& form, double left) {
    Forms::Move(form, left, Forms::Top(form));
}
void setTop(QWidget& form, double top) {
    Forms::Move(form, Forms::Left(form), top);
}

void dock(QWidget& form, const QPointF& place) {
    setTop(form, place.y());
    setLeft(form, place.x());
    form.repaint();
}

} // namespace

QRectF FrameOf(const QWidget& form) {
    return {Forms::Left(form), Forms::Top(form), Forms::Width(form), Forms::Height(form)};
}

// Against the main window's right edge, centred on its height. A main frame at 1000, 2000 sized
// 6000 by 5000 and a window 3000 high give left 7000 and top 2000 + (5000 - 3000) / 2 = 3000. A
// window taller than the main one starts above it.
QPointF DockedPassThruRx(const QRectF& main, const QRectF& pass) {
    const float top = static_cast<float>(main.y()) +
                      (static_cast<float>(main.height()) - static_cast<float>(pass.height())) / 2;
    const float left = static_cast<float>(main.x()) + static_cast<float>(main.width());
    return {left, top};
}

QPointF DockedHexRx(const QRectF& main) {
    const float top = static_cast<float>(main.y()) + static_cast<float>(main.height());
    const float left = static_cast<float>(main.x());
    return {left, top};
}

QPointF DockedPassHexRx(const QRectF& pass) {
    const float top = static_cast<float>(pass.y()) + static_cast<float>(pass.height());
    const float left = static_cast<float>(pass.x());
    return {left, top};
}

void DockPassThruRx(const QWidget& main) {
    frmPassThruRx& pass = Forms::instance<frmPassThruRx>();
    dock(pass, DockedPassThruRx(FrameOf(main), FrameOf(pass)));
}

void DockHexRx(const QWidget& main) {
    dock(Forms::instance<frmHexRx>(), DockedHexRx(FrameOf(main)));
}

void DockPassThruRx() {
    if (const frmMain* main = Forms::existing<frmMain>())
        DockPassThruRx(*main);
}

void DockHexRx() {
    if (const frmMain* main = Forms::existing<frmMain>())
        DockHexRx(*main);
}

// Reads the pass-through window's present frame, so when both are to move, DockPassThruRx() must
// run first.
void DockPassHexRx() {
    dock(Forms::instance<frmPassHexRx>(),
         DockedPassHexRx(FrameOf(Forms::instance<frmPassThruRx>())));
}

// The pass-through hex window belongs to both check boxes: it appears once both receive windows
// are visible, and clearing either box hides it. ViewPassthruDataClicked() mirrors this, so the
// order of the two clicks does not matter.
void ViewHexWindowClicked(int value) {
    if (value != 0) {
        Forms::instance<frmHexRx>().show();
        if (Forms::instance<frmPassThruRx>().isVisible())
            Forms::instance<frmPassHexRx>().show();
    } else {
        Forms::instance<frmHexRx>().hide();
        Forms::instance<frmPassHexRx>().hide();
    }
}

void ViewPassthruDataClicked(int value) {
    if (value != 0) {
        Forms::instance<frmPassThruRx>().show();
        if (Forms::instance<frmHexRx>().isVisible())
            Forms::instance<frmPassHexRx>().show();
    } else {
        Forms::instance<frmPassThruRx>().hide();
        Forms::instance<frmPassHexRx>().hide();
    }
}

// A main frame at 1000, 2000 sized 6000 by 5000 and a keypad 2000 wide give left 3000 and top 2000
// + 2750 = 4750.
QPointF HexQuickKeysPlace(const QRectF& main, const QRectF& keypad) {
    return {main.x() + (main.width() - keypad.width()) / 2, main.y() + main.height() * 0.55};
}

void PlaceHexQuickKeys(const QWidget& main, QWidget& keypad) {
    const QPointF place = HexQuickKeysPlace(FrameOf(main), FrameOf(keypad));
    setLeft(keypad, place.x());
    setTop(keypad, place.y());
}

void ShowHexQuickKeys(const QWidget& main) {
    // 1. Create the keypad if it does not exist, so that its size is known.
    frmHEXQuickKeys& keypad = Forms::instance<frmHEXQuickKeys>();
    // 2. and 3. Centre it on the main window, 55 % of the main window's height down, and
    // again once the window manager has framed it.
    PlaceHexQuickKeys(main, keypad);
    // The main window can go before the keypad is framed, so it is guarded; the keypad owns the
    // watch and can be held by reference.
    Forms::whenFramed(keypad, [main = QPointer<const QWidget>(&main), &keypad] {
        if (main)
            PlaceHexQuickKeys(*main, keypad);
    });
    // 4. Show it modeless and without an owner; a keypad that lay behind comes to the front.
    keypad.show();
    keypad.raise();
    keypad.activateWindow();
}

} // namespace modDockingCalls
