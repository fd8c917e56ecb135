#include "corvexa.h"
