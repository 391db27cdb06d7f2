// POSIX services: the case-insensitive read fallback, refusing directories,
// directory listings with wildcard patterns.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each test gets its own small file tree with mixed-case names, built in SetUp and deleted with
// all its contents in TearDown.
class PlatformFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vrenk-plat-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so it needs the writable buffer of a
        // std::string and not a literal.
        dir_ = mkdtemp(pattern.data());
        for (const char* name : {"Maps/Start.BSP", "pak1.pak", "PAK0.PAK", "b.tpak", "readme", "notes.txt"}) {
            fs::path p = fs::path(dir_) / name;
            fs::create_directories(p.parent_path());
            // The text of each file is its own relative name, so a test knows a file's length from
            // its name.
            std::ofstream(p) << name;
        }
        fs::create_directories(fs::path(dir_) / "sub.dir");
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::vector<std::string> List(const char* pattern) {
        std::vector<std::string> names;
        // The lambda captures nothing so that it can pass as a plain function pointer; the vector
        // reaches it through the context argument.
        Plat_ListDirectory(dir_.c_str(), pattern, [](const char* n, void* ctx) {
            static_cast<std::vector<std::string>*>(ctx)->push_back(n);
            return true;
        }, &names);
        return names;
    }

    std::string dir_;
};

TEST_F(PlatformFiles, ReadsFallBackToCaselessNames) {
    struct Case {
        const char* name;
        bool found;
    };
    const Case cases[] = {
        {"Maps/Start.BSP", true},
        {"maps/start.bsp", true},
        {"MAPS/START.bsp", true},
        {"maps/missing.bsp", false},
        {"Maps", false},      // a directory is not a readable file
        {"sub.dir", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir_ + "/" + c.name;
        FILE* f = Plat_OpenRead(path.c_str());
        EXPECT_EQ(f != nullptr, c.found);
        EXPECT_EQ(Plat_IsReadableFile(path.c_str()), c.found);
        if (f) {
            // Every case that is found names the same file in another case, so one length of 14
            // fits them all.
            EXPECT_EQ(Plat_FileLength(f), 14);  // "Maps/Start.BSP"
            fclose(f);
        }
    }
}

TEST_F(PlatformFiles, ListsMatchesWithoutCaseInByteOrder) {
    // Upper case sorts first in byte order: 'P' is 0x50 and 'p' is 0x70.
    EXPECT_EQ(List("*.pak"), (std::vector<std::string>{"PAK0.PAK", "pak1.pak"}));
    EXPECT_EQ(List("*.tpak"), (std::vector<std::string>{"b.tpak"}));
    EXPECT_EQ(List("*."), (std::vector<std::string>{"Maps", "readme"})) << "names without an extension";
    EXPECT_TRUE(List("*.wad").empty());
}

TEST_F(PlatformFiles, ListingStopsWhenAsked) {
    int seen = 0;
    Plat_ListDirectory(dir_.c_str(), "*", [](const char*, void* ctx) {
        // The first entry gives 1 < 2 and goes on, the second gives 2 < 2 and stops, with seven
        // entries there to list.
        return ++*static_cast<int*>(ctx) < 2;
    }, &seen);
    EXPECT_EQ(seen, 2);
}

}  // namespace
