#pragma once

#include "app/widgets/TImageList.h"

// The pictures of the status bars, drawn at run time.
namespace StatusPictures {

// The command status, 32 x 32: a traffic light with the green (0), the
// yellow (1) or the red (2) light lit.
TImageList TrafficLights();

// The table status, 16 x 16: a round lamp, yellow (0), green (1) or red (2).
TImageList Lamps();

}  // namespace StatusPictures
