#include "macros/launcher.h"
