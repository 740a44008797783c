#pragma once

#include <QPointF>
#include <QRectF>

class QWidget;

// The receive windows' places against the main window, the check boxes that show them, and
// the placement of the hex keypad. Places and frames are outer Left, Top, Width and Height in
// twips; a QRectF holds a frame as x Left, y Top, width Width, height Height.
namespace modDockingCalls {

// The outer frame of a window in twips.
[[nodiscard]] QRectF FrameOf(const QWidget& form);

// Docked places (x Left, y Top), computed in single precision.
[[nodiscard]] QPointF DockedPassThruRx(const QRectF& main, const QRectF& pass);
[[nodiscard]] QPointF DockedHexRx(const QRectF& main);
[[nodiscard]] QPointF DockedPassHexRx(const QRectF& pass);

// Move one window to its docked place, top first, then left, and repaint it at once. The
// forms without an argument dock against frmMain and do nothing while it does not exist.
void DockPassThruRx();
void DockHexRx();
void DockPassHexRx();
void DockPassThruRx(const QWidget& main);
void DockHexRx(const QWidget& main);

// The clicks of "Show Hex Values" and "View Passthru Data"; value is the box's Value.
void ViewHexWindowClicked(int value);
void ViewPassthruDataClicked(int value);

// The keypad's place over the lower part of the main window.
[[nodiscard]] QPointF HexQuickKeysPlace(const QRectF& main, const QRectF& keypad);
// Moves the keypad to its place over the main window.
void PlaceHexQuickKeys(const QWidget& main, QWidget& keypad);
// "Add HEX Bytes": create the keypad if need be, place it and show it without an owner.
void ShowHexQuickKeys(const QWidget& main);

} // namespace modDockingCalls
