// The main of a tests/ folder's executable: `<folder>_tests <test> [Qt Test arguments]` runs one test
// program (tst_blur) with those arguments; `<folder>_tests --list` names them all. CTest runs every
// test program of the folder this way, as the test <folder>_<test>.

namespace testregistry {
int run(const char* folder, int argc, char** argv); // support/TestRegistry.h
}

int main(int argc, char** argv)
{
    return testregistry::run(MORVANTA_TEST_FOLDER, argc, argv);
}
