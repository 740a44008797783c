#pragma once

// Choices about the display connection that must be made before the application exists.
namespace Platform {

// Under a Wayland session, runs on its X server unless the user chose a platform, since the
// docking and the centring set window positions that a Wayland client cannot.
void choose();

} // namespace Platform
