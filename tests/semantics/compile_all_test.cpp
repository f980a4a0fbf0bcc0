// Every semantics header compiles on its own and together.
#include "r5900_cop0.h"
#include "r5900_fpu.h"
#include "r5900_integer.h"
#include "r5900_multiply.h"
#include "r5900_ops.h"
#include "r5900_access.h"
