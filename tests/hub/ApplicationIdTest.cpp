/*
 * Checks isValidApplicationId against a table of accepted and refused ids, then at its length
 * limit of 255 bytes.
 */
#include "hub/ApplicationId.h"

#include <gtest/gtest.h>

#include <string>

using zizidu::isValidApplicationId;

TEST(ApplicationId, Rule)
{
    struct Case {
        std::string id;
        bool valid;
    };
    // The empty id passes, and "ab.c.d" shows that later segments may be one letter long while the
    // first may not. The id with the zero byte is given its length, 15, because a plain literal
    // would stop at "com.ex".
    const Case cases[] = {
        {"", true},
        {"com.example.app", true},
        {"ab.c.d", true},
        {"com.1example.app", true},
        {"com.ex-ample.app2", true},
        {"com.ex_ample.a.b.c", true},
        {"a.b.c", false},               // first segment of one letter
        {"com.example", false},         // one dot
        {"co1.example.app", false},     // digit in the first segment
        {"com_x.example.app", false},
        {"com..app", false},
        {"com.-example.app", false},
        {"com.example-.app", false},
        {"com.example_.app", false},
        {"com.example.app-", false},
        {".com.example.app", false},
        {"com.example.app.", false},
        {"com.exa mple.app", false},    // only letters, digits, "-", "_" and "."
        {"com.exämple.app", false},     // ASCII letters only
        {std::string("com.ex\0mple.app", 15), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isValidApplicationId(c.id), c.valid) << "\"" << c.id << "\"";
}

TEST(ApplicationId, AtMost255Bytes)
{
    const std::string head = "com.example.";
    // The head is 12 bytes, so 243 letters bring the id to exactly 255.
    const std::string at255 = head + std::string(255 - head.size(), 'a');
    EXPECT_TRUE(isValidApplicationId(at255));
    EXPECT_FALSE(isValidApplicationId(at255 + "a"));
    EXPECT_FALSE(isValidApplicationId(at255 + std::string(1000, 'a')));
}
