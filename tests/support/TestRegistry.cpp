/*
 * Keeps the table that test sources fill through add() during static initialisation, keyed by
 * source base name, and runs one entry through run(). The table is a function-local static, so
 * registrations from any translation unit find it constructed whatever the initialisation order.
 * Duplicate names are collected instead of stopping at the first one, so run() can report them all
 * before refusing to run.
 */
#include "support/TestRegistry.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct Registry
{
    std::map<std::string, testregistry::TestMain> tests;
    std::vector<std::string> duplicates;
};

Registry& registry()
{
    static Registry r;
    return r;
}

std::string baseName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    std::string name(slash ? slash + 1 : path);
    // "dir/tst_blur.cpp" gives "tst_blur"; a name without a dot is kept whole because find returns
    // npos.
    return name.substr(0, name.find('.'));
}

} // namespace

bool testregistry::add(const char* sourceFile, TestMain main)
{
    const std::string name = baseName(sourceFile);
    if (!registry().tests.emplace(name, main).second) {
        registry().duplicates.push_back(name);
        return false;
    }
    return true;
}

int testregistry::run(const char* folder, int argc, char** argv)
{
    const Registry& r = registry();
    for (const std::string& name : r.duplicates)
        std::fprintf(stderr, "Two test sources are named %s\n", name.c_str());
    if (!r.duplicates.empty()) return 2;
    if (argc >= 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const auto& entry : r.tests)
            std::printf("%s\n", entry.first.c_str());
        return 0;
    }
    const auto it = argc >= 2 ? r.tests.find(argv[1]) : r.tests.end();
    if (it == r.tests.end()) {
        std::fprintf(stderr, "Usage: %s <test> [Qt Test arguments]; %s --list names the tests\n", argv[0], argv[0]);
        if (argc >= 2) std::fprintf(stderr, "No test is named %s\n", argv[1]);
        return 2;
    }
    // The test sees the program name it had as an executable of its own (<folder>_<test>, beside this
    // one), then its own arguments.
    std::string path(argv[0]);
    const std::string::size_type slash = path.rfind('/');
    // argv[0] "build/items_tests" with folder items and test tst_blur gives
    // "build/items_tst_blur"; without a slash the prefix is empty.
    path = path.substr(0, slash == std::string::npos ? 0 : slash + 1) + folder + "_" + it->first;
    std::vector<char*> args;
    args.push_back(path.data());
    for (int i = 2; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    // The count leaves out the trailing null that ends the argument vector.
    return it->second(int(args.size()) - 1, args.data());
}
