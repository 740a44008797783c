#pragma once

#include <QString>

// Choices about the display connection that must be made before the application exists.
namespace Platform {

// Under a Wayland session, runs on its X server unless the user chose a platform, since the
// docking and the centring set window positions that a Wayland client cannot.
void choose();

// Why the windows could not reach a display, in one line; empty when they can, or when the
// user chose the platform (QT_QPA_PLATFORM) and so its plug-in tells.
[[nodiscard]] QString missingDisplay();

} // namespace Platform
