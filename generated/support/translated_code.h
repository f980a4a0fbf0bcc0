// What every translated source file includes, by way of its program's
// translated_functions.h: one header, which the build precompiles.
#pragma once

#include <cstdint>

#include "ps2_runtime.h"
#include "r5900_compact.h"
#include "r5900_mmi.h"
#include "r5900_ops.h"
#include "vu0_macro.h"
