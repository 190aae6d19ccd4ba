/*
 * Passes the arguments to the system layer, then runs the program to its exit.
 */
#include "app/driver.h"
#include "system/system.h"

int main(int argc, char** argv) {
    sys::ReceiveArguments(argc, argv);
    RunProgram();
}
