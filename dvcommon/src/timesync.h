// Clock synchronisation: see dvtime_private.h.
#pragma once
#include "dvtime_private.h"
