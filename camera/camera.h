// camera: the camera item. A preview of one camera in a window of the overlay
// framebuffer over the right half of the screen; a tap inside the window
// switches to the other camera.
#pragma once

// Offered every touch lift by the input thread, in screen pixels. Returns -1
// when switching is not possible, else 0. Must not block the thread for long.
int Camera_Click_Event(int x, int y);
