#include "bridge/OrientationMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

constexpr float kPi = 3.14159265f;

QQuaternion fromAxisAngle(const QVector3D& axis, float radians)
{
    return QQuaternion::fromAxisAndAngle(axis, radians * 180.0f / kPi);
}

TEST(EulerAnglesTest, ReadsTheAnglesOfSingleAxisTurns)
{
    struct Case {
        const char* name;
        QQuaternion q;
        float pitch;
        float roll;
        float yaw;
    };
    const Case cases[] = {
        {"identity", QQuaternion(), 0.0f, 0.0f, 0.0f},
        {"roll 0.5 about x", fromAxisAngle({1, 0, 0}, 0.5f), 0.0f, 0.5f, 0.0f},
        // Pitch and yaw are reported with the sign flipped.
        {"pitch 0.7 about y", fromAxisAngle({0, 1, 0}, 0.7f), -0.7f, 0.0f, 0.0f},
        {"yaw 1.2 about z", fromAxisAngle({0, 0, 1}, 1.2f), 0.0f, 0.0f, -1.2f},
        {"yaw -2.5 about z", fromAxisAngle({0, 0, 1}, -2.5f), 0.0f, 0.0f, 2.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(quaternionPitch(c.q), c.pitch, 1e-5f);
        EXPECT_NEAR(quaternionRoll(c.q), c.roll, 1e-5f);
        EXPECT_NEAR(quaternionYaw(c.q), c.yaw, 1e-5f);
    }
}

// Regression: rounding at +-90 degrees pushed the asin argument past 1 and
// the pitch became NaN.
TEST(EulerAnglesTest, PitchAtThePoleIsFiniteNotNaN)
{
    const float h = std::sqrt(0.5f) * 1.0001f; // slightly off unit, as sensors deliver
    const QQuaternion up(h, 0.0f, h, 0.0f);    // (x, y, z, w) = (0, h, 0, h)
    const QQuaternion down(h, 0.0f, -h, 0.0f);
    EXPECT_FLOAT_EQ(quaternionPitch(up), -kPi / 2);
    EXPECT_FLOAT_EQ(quaternionPitch(down), kPi / 2);
}

TEST(WrapAngleDeltaTest, BringsDifferencesBackWithinHalfATurn)
{
    struct Case {
        float a;
        float b;
        float expected;
    };
    const Case cases[] = {
        {0.0f, 1.0f, 1.0f},
        {1.0f, -1.0f, -2.0f},
        {3.0f, -3.0f, 0.2831853f},
        {-3.0f, 3.0f, -0.2831853f},
        {0.0f, kPi, kPi}, // exactly half a turn stays as it is
        {0.0f, -kPi, -kPi},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(wrapAngleDelta(c.a, c.b), c.expected, 1e-5f) << c.a << " -> " << c.b;
}

QVector3D rotatedBy(const QQuaternion& q, const QVector3D& v)
{
    return q.normalized().rotatedVector(v);
}

void expectTurnsOnto(const QVector3D& a, const QVector3D& b, float tolerance)
{
    const QQuaternion q = shortestArcQuaternion(a, b);
    const QVector3D turned = rotatedBy(q, a.normalized());
    ASSERT_TRUE(std::isfinite(turned.x()) && std::isfinite(turned.y()) && std::isfinite(turned.z()))
        << "a=" << a.x() << "," << a.y() << "," << a.z();
    EXPECT_LT((turned - b.normalized()).length(), tolerance)
        << "a=" << a.x() << "," << a.y() << "," << a.z() << " b=" << b.x() << "," << b.y() << "," << b.z();
}

TEST(ShortestArcTest, DegenerateInputsGiveTheIdentity)
{
    const QQuaternion identity;
    EXPECT_EQ(shortestArcQuaternion({0, 0, 0}, {1, 2, 3}), identity);
    EXPECT_EQ(shortestArcQuaternion({1, 2, 3}, {0, 0, 0}), identity);
    EXPECT_EQ(shortestArcQuaternion({1, 2, 3}, {1, 2, 3}), identity);
    EXPECT_EQ(shortestArcQuaternion({2, 0, 0}, {5, 0, 0}), identity);
}

// Regression: the raw dot product was compared with 1, so non-unit vectors
// that are not parallel gave the identity, and opposite vectors along x that
// are not unit gave a zero (NaN once normalised) quaternion.
TEST(ShortestArcTest, NonUnitVectorsAreJudgedByDirection)
{
    const struct {
        QVector3D a;
        QVector3D b;
    } cases[] = {
        {{2, 0, 0}, {1, 1, 0}},
        {{0.5f, 0, 0}, {-1, 0, 0}},
        {{-3, 0, 0}, {2, 0, 0}},
        {{0, 4, 0}, {0, -0.25f, 0}},
        {{0, 0, 9.81f}, {0.1f, 0, -9.7f}}, // raw accelerometer-sized vectors
    };
    for (const auto& c : cases)
        expectTurnsOnto(c.a, c.b, 1e-4f);
}

TEST(ShortestArcTest, TurnsRandomUnitVectorsOntoEachOther)
{
    std::mt19937 rng(20261212);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    auto randomUnit = [&] {
        QVector3D v;
        do {
            v = QVector3D(gauss(rng), gauss(rng), gauss(rng));
        } while (v.length() < 1e-3f);
        return v.normalized();
    };
    for (int i = 0; i < 2000; ++i) {
        const QVector3D a = randomUnit();
        expectTurnsOnto(a, randomUnit(), 1e-4f);
        expectTurnsOnto(a, -a, 1e-4f);
        // Nearly opposite and nearly equal: the cases where float rounding
        // bites hardest.
        expectTurnsOnto(a, (-a + randomUnit() * 1e-4f), 5e-3f);
        expectTurnsOnto(a, (a + randomUnit() * 1e-4f), 1e-3f);
    }
}

TEST(ShortestArcTest, TurnsTheShortWayAboutTheCommonPerpendicular)
{
    // A quarter turn from x to y is about +z; the quaternion's axis says so.
    const QQuaternion q = shortestArcQuaternion({1, 0, 0}, {0, 1, 0}).normalized();
    EXPECT_NEAR(q.x(), 0.0f, 1e-6f);
    EXPECT_NEAR(q.y(), 0.0f, 1e-6f);
    EXPECT_NEAR(q.z(), std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(q.scalar(), std::sqrt(0.5f), 1e-6f);
}

} // namespace
