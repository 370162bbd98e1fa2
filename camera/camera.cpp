// camera: the camera item's switching by touch.
#include "camera/camera.h"

// Switching needs a running preview of a camera case on a board with two
// cameras. The preview is not part of this build yet, so there is never a
// camera to switch to and every tap is declined.
int Camera_Click_Event(int x, int y)
{
    (void)x;
    (void)y;
    return -1;
}
