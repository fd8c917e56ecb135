#include "left/left.h"

#include <string>

#include "right/right.h"
