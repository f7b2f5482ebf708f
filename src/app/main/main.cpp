/*
 * Hands the program's arguments to morvantaMain and returns its exit code.
 */
#include "app/Startup.h"

int main(int argc, char** argv)
{
    return morvantaMain(argc, argv);
}
