// The one source of the precompiled-header target; it holds no code.
#include "translated_code.h"
