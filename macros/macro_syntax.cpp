#include "macros/macro_syntax.h"
