#pragma once

// Runs the program once, from the saved working directory to the process
// exit; never returns.
[[noreturn]] void RunProgram();
