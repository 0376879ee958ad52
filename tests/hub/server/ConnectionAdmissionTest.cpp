/*
 * Checks how a request target is judged before a connection is admitted, and how the application
 * id is taken out of it. The path decides first between NotFound and the rest; the query then
 * decides between Accept and BadRequest. validateConnection is stricter than extractAppId, which
 * cuts text without judging it.
 */
#include "hub/server/ConnectionAdmission.h"

#include <gtest/gtest.h>

#include <string>

using zizidu_server::extractAppId;
using zizidu_server::validateConnection;
using zizidu_server::ValidationResult;

namespace {

TEST(ConnectionAdmissionTest, RequestTargetsAreAdmittedOrRefused)
{
    // A wrong path gives NotFound even with a well-formed id, as "/vav/4?appid=com.example.app"
    // shows. No query, an empty query and an empty id are accepted, but a query without the key is
    // not. An id needs more than two parts, so "com.example" is refused.
    const struct {
        const char* resource;
        ValidationResult expected;
    } cases[] = {
        {"/vav/3", ValidationResult::Accept},
        {"/vav/3?", ValidationResult::Accept},
        {"/vav/3?appid=com.example.app", ValidationResult::Accept},
        {"/vav/3?appid=", ValidationResult::Accept},
        // The key is found as a substring.
        {"/vav/3?xappid=com.example.app", ValidationResult::Accept},
        {"/vav/3/", ValidationResult::NotFound},
        {"/vav/4?appid=com.example.app", ValidationResult::NotFound},
        {"/VAV/3", ValidationResult::NotFound},
        {"/vav/3x", ValidationResult::NotFound},
        {"", ValidationResult::NotFound},
        {"/", ValidationResult::NotFound},
        {"/vav/3?foo=bar", ValidationResult::BadRequest},
        {"/vav/3?appid=com.example.app&x=1", ValidationResult::BadRequest},
        {"/vav/3?appid=1com.example.app", ValidationResult::BadRequest},
        {"/vav/3?appid=com.example", ValidationResult::BadRequest},
        {"/vav/3?appid=com..app", ValidationResult::BadRequest},
        {"/vav/3?appid=com.example.app.", ValidationResult::BadRequest},
        {"/vav/3?appid=com.ex%20ample.app", ValidationResult::BadRequest},
        {"/vav/3?&", ValidationResult::BadRequest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resource);
        EXPECT_EQ(validateConnection(c.resource), c.expected);
    }
}

TEST(ConnectionAdmissionTest, OverlongIdentifierIsRefused)
{
    // The prefix has 5 characters, so 250 more make 255, the longest accepted id; one more "d"
    // makes 256 and is refused.
    const std::string longest = "ab.c." + std::string(250, 'd');
    ASSERT_EQ(longest.size(), 255u);
    EXPECT_EQ(validateConnection("/vav/3?appid=" + longest), ValidationResult::Accept);
    EXPECT_EQ(validateConnection("/vav/3?appid=" + longest + "d"), ValidationResult::BadRequest);
}

TEST(ConnectionAdmissionTest, AppIdIsTheTextAfterTheFirstKeyUpToAnAmpersand)
{
    // A missing key and an empty value both give "", so the result can't tell them apart. With two
    // keys the first wins: "appid=a.b.c&appid=x.y.z" gives "a.b.c".
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"/vav/3", ""},
        {"/vav/3?appid=com.example.app", "com.example.app"},
        {"appid=a.b.c&appid=x.y.z", "a.b.c"},
        {"/vav/3?xappid=com.example.app", "com.example.app"},
        {"appid=", ""},
        {"appid=&rest", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(extractAppId(c.text), c.expected);
    }
}

} // namespace
