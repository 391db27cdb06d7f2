// Vector math shared by the server, the client and the renderer: angle vectors,
// normalizing, angle wrapping, box-against-plane tests and the perpendicular and
// rotation helpers. Vectors are single precision; angles are degrees.
#include "common/common.h"

#include "sys/sys.h"

#include <cmath>

namespace {

constexpr double ANGLE_TO_SHORT = 65536.0 / 360.0;
constexpr double SHORT_TO_ANGLE = 360.0 / 65536.0;

}  // namespace

float Vec_Length(const vec3_t a) { return std::sqrt(Vec_Dot(a, a)); }

void Angles_ToVectors(const vec3_t angles, vec3_t forward, vec3_t right, vec3_t up) {
    float pitch = angles[0] * DEG_TO_RAD;
    float yaw = angles[1] * DEG_TO_RAD;
    float sp = std::sin(pitch), cp = std::cos(pitch);
    float sy = std::sin(yaw), cy = std::cos(yaw);
    float sr = 0, cr = 0;
    if (right || up) {
        float roll = angles[2] * DEG_TO_RAD;
        sr = std::sin(roll);
        cr = std::cos(roll);
    }
    forward[0] = cp * cy;
    forward[1] = cp * sy;
    forward[2] = -sp;
    if (right) {
        right[0] = -sr * sp * cy + cr * sy;
        right[1] = -sr * sp * sy - cr * cy;
        right[2] = -sr * cp;
    }
    if (up) {
        up[0] = cr * sp * cy + sr * sy;
        up[1] = cr * sp * sy - sr * cy;
        up[2] = cr * cp;
    }
}

float Vector_Normalize(vec3_t v) {
    float length = Vec_Length(v);
    if (length != 0) {
        float inverse = 1 / length;
        Vec_Scale(v, inverse, v);
    }
    return length;
}

// Wraps into 0..360 in steps of 360/65536 degrees. Angles too large to count in
// those steps (or not numbers) wrap to 0.
float angle_wrap(float a) {
    double steps = a * ANGLE_TO_SHORT;
    if (!(steps > -2147483648.0 && steps < 2147483648.0)) return 0;
    return static_cast<float>(SHORT_TO_ANGLE * (static_cast<int>(steps) & 65535));
}

// 1 when the box lies in front of the plane (touching counts as in front), 2 when
// it lies behind, 3 when the plane crosses it.
int BoxOnPlaneSide(const vec3_t mins, const vec3_t maxs, const Plane* plane) {
    if (plane->signbits > 7) Sys_FatalError("BoxOnPlaneSide:  Bad signbits");
    // Per axis, the corner coordinate farthest along the normal goes into the
    // first distance and the nearest into the second.
    float dist1 = 0, dist2 = 0;
    for (int k = 0; k < 3; ++k) {
        bool negative = (plane->signbits >> k) & 1;
        dist1 += plane->normal[k] * (negative ? mins[k] : maxs[k]);
        dist2 += plane->normal[k] * (negative ? maxs[k] : mins[k]);
    }
    int sides = 0;
    if (dist1 >= plane->dist) sides = 1;
    if (dist2 < plane->dist) sides |= 2;
    return sides;
}

// The normal need not be of unit length; a zero normal leaves the point as it is.
void Vector_ProjectOntoPlane(vec3_t dst, const vec3_t p, const vec3_t normal) {
    float square = Vec_Dot(normal, normal);
    if (square == 0) {
        Vec_Copy(p, dst);
        return;
    }
    float d = Vec_Dot(normal, p) / square;
    Vec_MA(p, -d, normal, dst);
}

// `src` is of unit length.
void Vector_AnyPerpendicular(vec3_t dst, const vec3_t src) {
    if (src[0] == 0) {
        Vec_Set(dst, 1, 0, 0);
        return;
    }
    if (src[1] == 0) {
        Vec_Set(dst, 0, 1, 0);
        return;
    }
    if (src[2] == 0) {
        Vec_Set(dst, 0, 0, 1);
        return;
    }
    // The axis least aligned with src, less its part along src.
    int axis = 0;
    float smallest = std::fabs(src[0]);
    for (int k = 1; k < 3; ++k) {
        if (std::fabs(src[k]) < smallest) {
            axis = k;
            smallest = std::fabs(src[k]);
        }
    }
    Vec_Clear(dst);
    dst[axis] = 1;
    Vec_MA(dst, -src[axis], src, dst);
    Vector_Normalize(dst);
}

// The first guess at `right` is parallel to `forward` for the directions along
// (1, 1, -1); those take any other perpendicular instead of a zero frame.
void Vector_Perpendiculars(const vec3_t forward, vec3_t right, vec3_t up) {
    Vec_Set(right, forward[2], -forward[0], forward[1]);
    float d = Vec_Dot(right, forward);
    Vec_MA(right, -d, forward, right);
    if (Vector_Normalize(right) < 1e-4f) Vector_AnyPerpendicular(right, forward);
    Vec_Cross(right, forward, up);
}

// Rotates `point` about the unit axis `dir` by `degrees`, counter-clockwise when
// seen with `dir` pointing at the viewer. In the frame (right, up, dir) the point's
// right and up coordinates turn in their plane; the third stays.
void Vector_RotateAroundAxis(vec3_t dst, const vec3_t dir, const vec3_t point, float degrees) {
    vec3_t right, up;
    Vector_Perpendiculars(dir, right, up);
    float angle = degrees * DEG_TO_RAD;
    float s = std::sin(angle), c = std::cos(angle);
    float a = Vec_Dot(point, right);
    float b = Vec_Dot(point, up);
    float along = Vec_Dot(point, dir);
    float ra = a * c + b * s;
    float rb = -a * s + b * c;
    for (int k = 0; k < 3; ++k) dst[k] = right[k] * ra + up[k] * rb + dir[k] * along;
}
