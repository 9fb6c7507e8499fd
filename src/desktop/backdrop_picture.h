// The backdrop picture's softening: the blur and the slight lift of colour the board
// shows behind its lists, worked out once per opening on the third-size picture.
#pragma once

#include "platform/platform.h"

namespace qb {

// How much the backdrop's colours are lifted (1 leaves them).
inline constexpr float BACKDROP_SATURATION = 1.05f;

// Blurs a top-down BGRA picture that is shown at three times its size as a blur of
// 5 screen pixels would (four passes of a three-pixel box: a near-Gaussian of
// deviation 1.63 picture pixels; edges repeat outward), and lifts its saturation by
// BACKDROP_SATURATION. Alpha is left as it is; a picture whose buffer does not match
// its size is left alone.
void soften_backdrop(platform::Desktop::Capture& picture);

}  // namespace qb
