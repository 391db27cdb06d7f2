// Tests of the vector math: angle vectors, normalizing, angle wrapping, box
// against plane, projections, perpendiculars and rotation about an axis.
#include "common/common.h"
#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Drives the vector functions with hand-worked inputs and compares each result through ExpectVec,
// or through dot products and lengths where many answers would be right. Most tests loop over a
// local table of cases and name the current case with SCOPED_TRACE. The plane tests build their
// input with MakePlane, which keeps the sign bits in step with the normal. Only the bad sign bits
// test starts the test engine, and it stops it again before checking the result.
constexpr float kTolerance = 1e-5f;

// Each component gets its own non-fatal check, so one run reports all the wrong ones. A tolerance
// of 0 demands exact equality.
void ExpectVec(const vec3_t v, float x, float y, float z, float tolerance = kTolerance) {
    EXPECT_NEAR(v[0], x, tolerance);
    EXPECT_NEAR(v[1], y, tolerance);
    EXPECT_NEAR(v[2], z, tolerance);
}

TEST(Math, AnglesToVectors) {
    struct Case {
        vec3_t angles;
        vec3_t forward, right, up;
    };
    // Angles are in degrees. At zero, forward is +x, right is -y and up is +z. A first angle of 90
    // tips forward down to -z, a second of 90 turns it to +y, and a third of 90 leaves forward
    // alone but takes right to -z.
    const Case cases[] = {
        {{0, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
        {{0, 90, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
        {{90, 0, 0}, {0, 0, -1}, {0, -1, 0}, {1, 0, 0}},
        {{0, 0, 90}, {1, 0, 0}, {0, 0, -1}, {0, -1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.angles[0]) + " " + std::to_string(c.angles[1]) + " " + std::to_string(c.angles[2]));
        vec3_t f, r, u;
        Angles_ToVectors(c.angles, f, r, u);
        ExpectVec(f, c.forward[0], c.forward[1], c.forward[2]);
        ExpectVec(r, c.right[0], c.right[1], c.right[2]);
        ExpectVec(u, c.up[0], c.up[1], c.up[2]);
        vec3_t only;
        // The right and up outputs may be null, and leaving them out must not change forward.
        Angles_ToVectors(c.angles, only, nullptr, nullptr);
        EXPECT_TRUE(Vec_Equal(only, f));
    }
}

TEST(Math, NormalizeAndLength) {
    vec3_t v = {3, 0, 4};
    // Normalizing works in place and returns the old length: (3, 0, 4) has length 5 and becomes
    // (0.6, 0, 0.8).
    EXPECT_FLOAT_EQ(Vector_Normalize(v), 5);
    ExpectVec(v, 0.6f, 0, 0.8f);
    // A zero vector has no direction, so it must stay exactly zero and return 0. Dividing by its
    // length would give NaN, which fails the check.
    vec3_t zero = {0, 0, 0};
    EXPECT_EQ(Vector_Normalize(zero), 0);
    ExpectVec(zero, 0, 0, 0, 0);
    EXPECT_FLOAT_EQ(Vec_Length(v), 1);
}

TEST(Math, AngleWrap) {
    struct Case {
        float in;
        float out;
    };
    // Results lie from 0 up to but not including 360, so -90 becomes 270 and whole turns become 0.
    // At 1e20 neighbouring floats are far more than a turn apart, so no meaningful angle is left
    // and 0 is expected, as for NaN.
    const Case cases[] = {
        {-90, 270}, {0, 0}, {360, 0}, {45, 45}, {-360, 0}, {1e20f, 0}, {NAN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_NEAR(angle_wrap(c.in), c.out, 1e-3);
    }
    // Two turns and 0.01 degrees must leave a small positive rest. A range is checked because
    // floats near 720 are about 0.00006 apart.
    float just_above = angle_wrap(720.01f);
    EXPECT_GT(just_above, 0);
    EXPECT_LT(just_above, 0.02f);
}

// Bit k of signbits is set when component k of the normal is negative: (0, -1, 0) gives 2 and (-r,
// -r, 0) gives 3. The plane starts zeroed because the bits are ORed in.
Plane MakePlane(float x, float y, float z, float dist) {
    Plane p{};
    Vec_Set(p.normal, x, y, z);
    p.dist = dist;
    for (int k = 0; k < 3; ++k) {
        if (p.normal[k] < 0) p.signbits |= static_cast<uint8_t>(1 << k);
    }
    return p;
}

TEST(Math, BoxOnPlaneSide) {
    struct Case {
        const char* name;
        Plane plane;
        vec3_t mins, maxs;
        int side;
    };
    const float r = std::sqrt(0.5f);
    // Side 1 is in front, 2 behind and 3 both. A corner exactly on the plane counts as in front,
    // so touching from the front gives 1 but touching from behind gives 3. With normal (0, -1, 0)
    // and dist 2, y from -8 to -3 gives distances 3 to 8, all at least 2, hence 1.
    const Case cases[] = {
        {"straddling", MakePlane(1, 0, 0, 0), {-1, -1, -1}, {1, 1, 1}, 3},
        {"in front, nearest corner on the plane", MakePlane(1, 0, 0, 0), {0, -1, -1}, {2, 1, 1}, 1},
        {"behind", MakePlane(1, 0, 0, 5), {0, 0, 0}, {1, 1, 1}, 2},
        {"behind, touching the plane counts as crossing", MakePlane(0, 0, 1, 1), {0, 0, 0}, {1, 1, 1}, 3},
        {"negative normal, in front", MakePlane(0, -1, 0, 2), {0, -8, 0}, {1, -3, 1}, 1},
        {"diagonal, crossing", MakePlane(r, -r, 0, 0), {-1, -1, -1}, {1, 1, 1}, 3},
        {"diagonal, behind", MakePlane(-r, -r, 0, 10), {0, 0, 0}, {1, 1, 1}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BoxOnPlaneSide(c.mins, c.maxs, &c.plane), c.side);
    }
}

TEST(Math, BoxOnPlaneSideRejectsBadSignBits) {
    TestEngineOptions options;
    options.script_commands = false;
    TestEngine_Start(options);
    Plane p = MakePlane(1, 0, 0, 0);
    // Three sign bits allow 0 to 7, so 8 is the first value that matches no corner choice.
    p.signbits = 8;
    vec3_t mins = {0, 0, 0}, maxs = {1, 1, 1};
    // Stays empty if nothing is thrown, so the comparison at the end then fails.
    std::string message;
    try {
        BoxOnPlaneSide(mins, maxs, &p);
    } catch (const FatalError& e) {
        message = e.message;
    }
    TestEngine_Stop();
    EXPECT_EQ(message, "BoxOnPlaneSide:  Bad signbits");
}

TEST(Math, ProjectOntoPlane) {
    vec3_t p = {3, 4, 5}, n = {0, 0, 2}, out;
    // The normal need not have unit length: the dot product 10 is divided by the squared length 4,
    // and 2.5 times (0, 0, 2) removes exactly the 5 in z.
    Vector_ProjectOntoPlane(out, p, n);
    ExpectVec(out, 3, 4, 0);
    vec3_t diag = {1, 1, 0};
    // The dot product is 7 and the squared length 2, so 3.5 is taken from both x and y.
    Vector_ProjectOntoPlane(out, p, diag);
    ExpectVec(out, -0.5f, 0.5f, 5);
    vec3_t unit = {0.6f, 0.8f, 0};
    Vector_ProjectOntoPlane(out, p, unit);
    EXPECT_NEAR(Vec_Dot(out, unit), 0, 1e-5);
    ExpectVec(out, 3 - 0.6f * 5, 4 - 0.8f * 5, 5);
    vec3_t zero = {0, 0, 0};
    // A zero normal defines no plane, so the point must come back unchanged.
    Vector_ProjectOntoPlane(out, p, zero);
    ExpectVec(out, 3, 4, 5, 0);
}

TEST(Math, Perpendiculars) {
    const vec3_t dirs[] = {
        {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, -1},
        {0.6f, 0.8f, 0}, {0.48f, 0.6f, 0.64f}, {-0.48f, 0.6f, -0.64f},
        // (z, -x, y) is parallel to these two, so the first guess at right fails.
        {0.57735027f, 0.57735027f, -0.57735027f}, {-0.57735027f, -0.57735027f, 0.57735027f},
    };
    // A direction has a whole circle of unit perpendiculars, so the loop checks angles and lengths
    // instead of fixed vectors. Which way round right and up lie is not pinned down.
    for (const auto& d : dirs) {
        SCOPED_TRACE(std::to_string(d[0]) + " " + std::to_string(d[1]) + " " + std::to_string(d[2]));
        vec3_t any;
        Vector_AnyPerpendicular(any, d);
        EXPECT_NEAR(Vec_Dot(any, d), 0, 1e-5);
        EXPECT_NEAR(Vec_Length(any), 1, 1e-5);

        vec3_t right, up;
        Vector_Perpendiculars(d, right, up);
        EXPECT_NEAR(Vec_Length(right), 1, 1e-5);
        EXPECT_NEAR(Vec_Length(up), 1, 1e-5);
        EXPECT_NEAR(Vec_Dot(right, d), 0, 1e-5);
        EXPECT_NEAR(Vec_Dot(up, d), 0, 1e-5);
        EXPECT_NEAR(Vec_Dot(right, up), 0, 1e-5);
    }
    vec3_t out;
    const vec3_t z = {0, 0, 1};
    Vector_AnyPerpendicular(out, z);
    ExpectVec(out, 1, 0, 0, 0);  // a zero x component picks the x axis directly
}

TEST(Math, RotateAroundAxis) {
    struct Case {
        const char* name;
        vec3_t dir, point;
        float degrees;
        vec3_t expected;
    };
    // Positive angles follow the right-hand rule, so 90 degrees about z takes x to y. A third of a
    // turn about (1, 1, 1) moves each axis to the next one, x to y.
    const Case cases[] = {
        {"x to y about z", {0, 0, 1}, {1, 0, 0}, 90, {0, 1, 0}},
        {"half turn about z", {0, 0, 1}, {1, 2, 3}, 180, {-1, -2, 3}},
        {"y to z about x", {1, 0, 0}, {0, 1, 0}, 90, {0, 0, 1}},
        {"point on the axis stays", {0, 1, 0}, {0, 5, 0}, 37, {0, 5, 0}},
        {"full turn", {0.48f, 0.6f, 0.64f}, {1, 2, 3}, 360, {1, 2, 3}},
        {"about the (1, 1, -1) diagonal", {0.57735027f, 0.57735027f, -0.57735027f}, {1, 1, -1}, 120, {1, 1, -1}},
        {"third of a turn about (1, 1, 1)", {0.57735027f, 0.57735027f, 0.57735027f}, {1, 0, 0}, 120, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vec3_t out;
        Vector_RotateAroundAxis(out, c.dir, c.point, c.degrees);
        // The tolerance is wider than the default because some points are several units long and
        // pass through sines and cosines in single precision.
        ExpectVec(out, c.expected[0], c.expected[1], c.expected[2], 1e-4f);
    }
    // A point off the diagonal axis keeps its distance from the axis.
    const vec3_t diag = {0.57735027f, 0.57735027f, -0.57735027f};
    const vec3_t p = {1, 0, 0};
    vec3_t out;
    Vector_RotateAroundAxis(out, diag, p, 90);
    // Rotation keeps both the length and the part along the axis, here about 0.577.
    EXPECT_NEAR(Vec_Length(out), 1, 1e-5);
    EXPECT_NEAR(Vec_Dot(out, diag), Vec_Dot(p, diag), 1e-5);
    // The exact dot product is 1/3, the square of the part along the axis, because a quarter turn
    // adds nothing from the rest. The bounds rule out a point that did not move (1) or was
    // mirrored (-1).
    EXPECT_GT(Vec_Dot(out, p), -0.9f);
    EXPECT_LT(Vec_Dot(out, p), 0.9f);
}

}  // namespace
