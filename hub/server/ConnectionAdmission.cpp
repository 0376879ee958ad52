/*
 * Decides whether an upgrade target is admitted, checking the path first, then the query's form,
 * then the identifier that extractAppId cuts out.
 */
#include "hub/server/ConnectionAdmission.h"

#include "hub/ApplicationId.h"

namespace zizidu_server {

namespace {
constexpr std::string_view kPath = "/vav/3";
constexpr std::string_view kAppIdKey = "appid=";
} // namespace

ValidationResult validateConnection(std::string_view resource)
{
    const auto question = resource.find('?');
    // Without a "?", question is npos and substr takes the whole target as the path.
    const std::string_view path = resource.substr(0, question);
    if (path != kPath)
        return ValidationResult::NotFound;
    if (question == std::string_view::npos || question + 1 == resource.size())
        return ValidationResult::Accept;

    const std::string_view query = resource.substr(question + 1);
    // One "&" anywhere refuses the query, even a trailing one as in "appid=x&".
    if (query.find(kAppIdKey) == std::string_view::npos || query.find('&') != std::string_view::npos)
        return ValidationResult::BadRequest;
    const std::string appId = extractAppId(query);
    if (!appId.empty() && !zizidu::isValidApplicationId(appId))
        return ValidationResult::BadRequest;
    return ValidationResult::Accept;
}

std::string extractAppId(std::string_view text)
{
    const auto key = text.find(kAppIdKey);
    if (key == std::string_view::npos)
        return {};
    const std::string_view rest = text.substr(key + kAppIdKey.size());
    // Without an "&", find returns npos and substr keeps the whole rest.
    return std::string(rest.substr(0, rest.find('&')));
}

} // namespace zizidu_server
