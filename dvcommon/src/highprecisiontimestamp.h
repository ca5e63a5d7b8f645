// High-precision time values: see dvtime_private.h.
#pragma once
#include "dvtime_private.h"
