#pragma once

// The test programs of a tests/ folder share one executable, <folder>_tests. Included ahead of every
// test source (by the build), this header turns QTEST_MAIN, QTEST_GUILESS_MAIN and QTEST_APPLESS_MAIN
// into a registration: the test's main, unchanged, is filed under its source file's base name
// ("tst_blur") instead of being the program's main(). The folder's runner (TestMain.cpp) runs the one
// its first argument names with the remaining arguments, so `<folder>_tests tst_blur -v2` behaves as the
// test program tst_blur did on its own.
//
// Every class, function and variable of a test source that is not a test's own lives in an anonymous
// namespace: two test sources of one folder now link into one program.

#include <QtTest/QtTest>

namespace testregistry {

using TestMain = int (*)(int argc, char** argv);

// Files `main` under the base name of `sourceFile` (its file name up to the first dot). A second
// registration of a name is refused: the runner reports it.
bool add(const char* sourceFile, TestMain main);

// The main of a folder's executable: runs the test argv[1] names with the arguments after it (the
// program name it sees is <folder>_<test>), or names every test for "--list". 2 for a call that names
// no registered test or when two test sources share a name.
int run(const char* folder, int argc, char** argv);

} // namespace testregistry

#undef QTEST_MAIN_WRAPPER
#define QTEST_MAIN_WRAPPER(TestObject, ...)                                                                    \
    static int morvantaTestMain(int argc, char* argv[])                                                        \
    {                                                                                                          \
        TESTLIB_SELFCOVERAGE_START(#TestObject)                                                                \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                                     \
        __VA_ARGS__                                                                                            \
        TestObject tc;                                                                                         \
        QTEST_SET_MAIN_SOURCE_PATH                                                                             \
        return QTest::qExec(&tc, argc, argv);                                                                  \
    }                                                                                                          \
    [[maybe_unused]] static const bool morvantaTestRegistered = testregistry::add(__FILE__, &morvantaTestMain);
