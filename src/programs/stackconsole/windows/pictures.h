// The console's stored pictures: the application icon and its mask, the main window's four picture
// buttons (64 x 64) and the selector glyph of the Application Selectors window (16 x 16).
#pragma once

#include "programs/stackconsole/toolkit/picture.h"
#include "programs/stackconsole/windows/spec.h"

namespace kesta::console::windows {

toolkit::Picture picture(PictureId id);

}  // namespace kesta::console::windows
