#include "bridge/IMouseMoverParameterSource.h"
#include "bridge/OrientationMapper.h"
#include "tests/bridge/support/FixedParameterSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// x, y, z, w as the armband sends them.
QQuaternion xyzw(float x, float y, float z, float w)
{
    return QQuaternion(w, x, y, z);
}

// The movement of one sample before the sub-pixel carry: on a fresh mapper it
// is split exactly into delta and remainder.
QVector2D movementOfFirstSample(OrientationMapper& mapper, const QVector3D& gyro)
{
    mapper.map(gyro);
    return mapper.delta() + mapper.remainder();
}

TEST(OrientationMapperTest, MovesAsTheAccelerationCurveSays)
{
    // Expected values computed independently in double precision.
    const float h = std::sqrt(0.5f);
    const struct {
        const char* name;
        QQuaternion reference;
        bool positiveXAxis;
        QVector3D gyro;
        float acceleration;
        float sensitivity;
        float dx;
        float dy;
    } cases[] = {
        {"turn about vertical", xyzw(0, 0, 0, 1), false, {0, 0, 30}, 0.0f, 0.0f, -6.0054479f, 0.0f},
        {"turn across forearm", xyzw(0, 0, 0, 1), false, {0, -45, 0}, 0.3f, 0.5f, 0.0f, 18.142077f},
        {"arm along +y, wrist axis", xyzw(0, 0, h, h), true, {10, 20, -5}, 1.0f, 1.0f, 1.7073689f, 6.8294757f},
        {"tilted arm, fast", xyzw(0.1826f, 0.3651f, 0.5477f, 0.7303f), false, {-60, 15, 90}, 0.3f, 0.5f,
         -96.804067f, 57.040851f},
        // The source's values are clamped into 0..1.
        {"out-of-range settings", xyzw(0, 0, 0, 1), false, {0, 0, 30}, -4.0f, -1.0f, -6.0054479f, 0.0f},
        {"NaN settings", xyzw(0, 0, 0, 1), false, {0, 0, 30}, std::numeric_limits<float>::quiet_NaN(),
         std::numeric_limits<float>::quiet_NaN(), -6.0054479f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bridgetest::FixedParameterSource source(c.acceleration, c.sensitivity);
        OrientationMapper mapper(&source);
        mapper.setReference(c.reference);
        mapper.setPositiveXAxis(c.positiveXAxis);
        const QVector2D moved = movementOfFirstSample(mapper, c.gyro);
        EXPECT_NEAR(moved.x(), c.dx, 1e-3f + std::fabs(c.dx) * 1e-4f);
        EXPECT_NEAR(moved.y(), c.dy, 1e-3f + std::fabs(c.dy) * 1e-4f);
        EXPECT_EQ(mapper.delta().x(), std::trunc(c.dx));
        EXPECT_EQ(mapper.delta().y(), std::trunc(c.dy));
    }
}

TEST(OrientationMapperTest, CarriesFractionsOfAPixelToLaterSamples)
{
    bridgetest::FixedParameterSource source(0.0f, 0.0f);
    OrientationMapper mapper(&source);
    // About 0.4 pixel downwards per sample (found in double precision).
    const QVector3D slow(0.0f, -3.3935499f, 0.0f);

    mapper.map(slow);
    EXPECT_EQ(mapper.delta().y(), 0.0f);
    mapper.map(slow);
    EXPECT_EQ(mapper.delta().y(), 0.0f);
    mapper.map(slow);
    EXPECT_EQ(mapper.delta().y(), 1.0f);
    EXPECT_NEAR(mapper.remainder().y(), 0.2f, 1e-3f);

    // Over many samples nothing is lost: the whole pixels add up to the
    // total movement, whatever is left stays below a pixel.
    float total = mapper.delta().y() + 0.0f;
    for (int i = 3; i < 100; ++i) {
        mapper.map(slow);
        total += mapper.delta().y();
    }
    EXPECT_NEAR(total + mapper.remainder().y(), 40.0f, 0.01f);
    EXPECT_LE(std::fabs(mapper.remainder().y()), 1.0f);
}

TEST(OrientationMapperTest, ZeroRateLeavesTheRemainderAlone)
{
    bridgetest::FixedParameterSource source(0.3f, 0.5f);
    OrientationMapper mapper(&source);
    mapper.map({0.0f, -3.0f, 2.0f});
    const QVector2D before = mapper.remainder();
    ASSERT_NE(before, QVector2D());

    mapper.map({0.0f, 0.0f, 0.0f});
    EXPECT_EQ(mapper.delta(), QVector2D());
    EXPECT_EQ(mapper.remainder(), before);
}

TEST(OrientationMapperTest, VerticalArmGivesNoNaN)
{
    // The arm straight up has no horizontal perpendicular.
    const float h = std::sqrt(0.5f);
    bridgetest::FixedParameterSource source(0.3f, 0.5f);
    OrientationMapper mapper(&source);
    mapper.setReference(xyzw(0, h, 0, h));
    mapper.map({30.0f, 40.0f, 50.0f});
    EXPECT_TRUE(std::isfinite(mapper.delta().x()) && std::isfinite(mapper.delta().y()));
    EXPECT_TRUE(std::isfinite(mapper.remainder().x()) && std::isfinite(mapper.remainder().y()));
}

} // namespace
