// Test helpers for the VM: compile game-language source with vrenkc, load the
// image through the real loader into a fresh engine core, run functions, and
// assemble small images by hand for loader and interpreter edge cases.
#pragma once

#include "vm/vm.h"
#include "vrenkc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

std::vector<uint8_t> CompileSource(const std::string& source, vrenkc::Layout layout = vrenkc::Layout::Standard);
std::string ReadProgramFile(const std::string& name);  // from tests/vm/programs

// Hand-assembled images: statements, functions and globals as given; the
// tables are laid out after the header in a fixed order.
struct ImageBuilder {
    struct Stmt {
        uint16_t op;
        int16_t a, b, c;
    };
    struct Func {
        int32_t first_statement, parm_start, locals;
        std::string name;
        int32_t num_parms = 0;
        uint8_t parm_size[8] = {};
    };
    int32_t crc = PROG_CRC_STANDARD;
    int32_t entity_fields = 105;
    int num_globals = 128;
    std::vector<Stmt> statements{{0, 0, 0, 0}};
    std::vector<Func> functions{{0, 0, 0, ""}};
    struct Def {
        uint16_t type, ofs;
        std::string name;
    };
    std::vector<Def> globaldefs{{0, 0, ""}};
    std::vector<Def> fielddefs{{0, 0, ""}};
    std::vector<std::pair<int, uint32_t>> global_values;  // word, value
    std::vector<uint8_t> Build() const;
};

// Offsets of the header words, for corrupting images.
enum HeaderWord {
    HW_VERSION, HW_CRC, HW_OFS_STATEMENTS, HW_NUM_STATEMENTS, HW_OFS_GLOBALDEFS, HW_NUM_GLOBALDEFS,
    HW_OFS_FIELDDEFS, HW_NUM_FIELDDEFS, HW_OFS_FUNCTIONS, HW_NUM_FUNCTIONS, HW_OFS_STRINGS, HW_NUM_STRINGS,
    HW_OFS_GLOBALS, HW_NUM_GLOBALS, HW_ENTITY_FIELDS,
};
int32_t ImageWord(const std::vector<uint8_t>& image, size_t byte_offset);
void SetImageWord(std::vector<uint8_t>& image, size_t byte_offset, int32_t value);

class VmTest : public ::testing::Test {
public:
    static double server_time;           // what the server-time hook returns
    static std::vector<float> recorded;  // values passed to builtin 60

protected:
    void SetUp() override;
    void TearDown() override;

    void Load(const std::vector<uint8_t>& image);      // loads and allocates the entity array
    void LoadSource(const std::string& source, vrenkc::Layout layout = vrenkc::Layout::Standard);
    int FunctionIndex(const char* name);              // fails the test when absent
    void Run(const char* name);                       // runs a function by name
    float RunFloat(const char* name);
    std::string RunExpectingProgramError(const char* name);  // the console output of the failure
    std::string Output();
    void ClearOutput();

    int hunk_mark_ = 0;
};
