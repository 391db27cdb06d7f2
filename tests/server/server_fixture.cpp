// The server test fixture; see server_fixture.h.
#include "server_fixture.h"

#include "host/host.h"
#include "support/engine_fixture.h"

#include <cstring>
#include <fstream>
#include <sstream>

// Serves the tests as a bridge to the level harness. The test program is compiled on first use
// into a static image, which LoadMap hands to the harness with the map's path. SetUp starts the
// harness and TearDown stops it, but a test or a derived fixture has to call LoadMap itself before
// it calls program functions. Functions and globals are found by name, and an unknown name fails
// the test. An image left empty by a failed compile is compiled again on the next call.
const std::vector<uint8_t>& ServerTest::TestProgram() {
    static std::vector<uint8_t> image;
    if (image.empty()) {
        std::ifstream in(std::string(SERVER_TEST_PROGRAMS) + "/level.vr", std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        std::string error;
        image = harness::Compile(ss.str(), &error);
        EXPECT_FALSE(image.empty()) << error;
    }
    return image;
}

void ServerTest::SetUp() { harness::Start(); }
void ServerTest::TearDown() { harness::Stop(); }

void ServerTest::LoadMap(const char* map) {
    ASSERT_FALSE(TestProgram().empty());
    harness::Load(std::string(SERVER_TEST_MAPS) + "/" + map + ".bsp", TestProgram());
}

int ServerTest::Func(const char* name) {
    int f = harness::FunctionIndex(name);
    EXPECT_GE(f, 0) << name;
    return f;
}

void ServerTest::Call(const char* function) { PR_ExecuteProgram(Func(function)); }

std::string ServerTest::CallExpectingError(const char* function) {
    // Cleared first, so the returned text holds nothing printed before this call.
    ClearOutput();
    EXPECT_THROW(Call(function), HostAbort) << function;
    return Output();
}

float ServerTest::GlobalFloat(const char* name) {
    float* g = harness::Global(name);
    // EXPECT, not ASSERT: GoogleTest's fatal checks work in void functions only.
    EXPECT_NE(g, nullptr) << name;
    return g ? *g : 0;
}

std::string ServerTest::GlobalText(const char* name) {
    float* g = harness::Global(name);
    EXPECT_NE(g, nullptr) << name;
    if (!g) return {};
    int32_t ref;
    // A string global keeps an integer reference in a float slot, so the bits are copied, not
    // converted.
    std::memcpy(&ref, g, 4);
    const char* s = PR_StringOrNull(ref);
    return s ? s : "";
}

const float* ServerTest::GlobalVector(const char* name) {
    static const float zero[3] = {0, 0, 0};
    float* g = harness::Global(name);
    EXPECT_NE(g, nullptr) << name;
    return g ? g : zero;
}

Edict* ServerTest::GlobalEntity(const char* name) {
    float* g = harness::Global(name);
    EXPECT_NE(g, nullptr) << name;
    int32_t ref;
    std::memcpy(&ref, g, 4);
    return PR_EntityFromRef(ref);
}

std::string ServerTest::Output() { return TestEngine_Output(); }
void ServerTest::ClearOutput() { TestEngine_ClearOutput(); }
