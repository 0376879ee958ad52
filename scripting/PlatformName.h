#pragma once

// The platform's name as connectors see it in the global `platform` and as
// generated connectors test it. One constant, so the two never disagree.
inline constexpr char kPlatformName[] = "Linux";
