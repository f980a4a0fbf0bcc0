// The generated registry: fills the runtime's function table with every
// translated function start and resume label of one guest program.
#pragma once

class PS2Runtime;

void registerAllFunctions(PS2Runtime& runtime);
