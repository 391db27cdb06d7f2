// GoogleTest fixture over the level harness: one fresh level of a fixture map
// with the test program per test, and helpers to call program functions with
// arguments and read their results.
#pragma once

#include "level_harness.h"

#include <gtest/gtest.h>

#include <string>

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void LoadMap(const char* map);  // "world" or "arena"
    static const std::vector<uint8_t>& TestProgram();  // the compiled test program (empty: it failed)

    // Parameter words for the next Call.
    void ArgFloat(int k, float f) { pr_globals[OFS_PARM0 + 3 * k] = f; }
    void ArgVector(int k, float x, float y, float z) { Vec_Set(&pr_globals[OFS_PARM0 + 3 * k], x, y, z); }
    void ArgString(int k, const char* s) { PR_SetGlobalInt(OFS_PARM0 + 3 * k, PR_SetEngineString(s)); }
    void ArgEntity(int k, const Edict* e) { PR_SetGlobalInt(OFS_PARM0 + 3 * k, EDICT_TO_PROG(e)); }
    void Call(const char* function);
    std::string CallExpectingError(const char* function);  // console output of the abandoned call

    float GlobalFloat(const char* name);
    std::string GlobalText(const char* name);
    const float* GlobalVector(const char* name);
    Edict* GlobalEntity(const char* name);
    int Func(const char* name);

    std::string Output();
    void ClearOutput();
};
