#include "macros/insertion.h"
