// The text forms of identifiers that come from outside: application ids,
// the SDK server's admission of a request target, MAC addresses, the
// services URL and the UTF-8 cleaning of armband names. Each is checked
// against its rule, restated here in a different shape (segments instead of
// a byte walk, a decoder instead of a cleaner), so that the two would have to
// share a mistake to agree on a wrong answer.
#include "common/TextForms.h"
#include "hub/ApplicationId.h"
#include "hub/server/ConnectionAdmission.h"
#include "hub/server/Utf8Text.h"
#include "hub/training/ServiceEndpoint.h"
#include "fuzz/support/ByteScript.h"
#include "fuzz/support/Checks.h"

#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Keeps empty parts, so that a doubled or trailing separator stays visible to the caller: "a..b"
// gives "a", "" and "b", and an empty text gives one empty part.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == separator)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// Three or more dot-separated segments; the first of at least two letters;
// the others of letters, digits, "-" and "_", not empty and neither
// beginning nor ending with "-" or "_"; at most 255 bytes; or empty.
bool applicationIdRule(const std::string& text)
{
    if (text.empty())
        return true;
    if (text.size() > 255)
        return false;
    const std::vector<std::string> segments = split(text, '.');
    // "com.example" fails here with two segments, and "c.example.app" because its first segment
    // has one letter.
    if (segments.size() < 3 || segments[0].size() < 2)
        return false;
    for (char c : segments[0]) {
        if (!isLetter(c))
            return false;
    }
    for (std::size_t i = 1; i < segments.size(); ++i) {
        const std::string& s = segments[i];
        // The empty test must come first, since front() and back() are undefined on an empty
        // string.
        if (s.empty() || s.front() == '-' || s.front() == '_' || s.back() == '-' || s.back() == '_')
            return false;
        for (char c : s) {
            if (!isLetter(c) && !isDigit(c) && c != '-' && c != '_')
                return false;
        }
    }
    return true;
}

// Takes what follows the first "appid=", wherever it stands, up to the next "&" or the end:
// "?myappid=x&b=1" gives "x". A missing key and an empty value both give an empty string, so
// admissionRule looks for the key itself.
std::string appIdOf(const std::string& text)
{
    const std::size_t key = text.find("appid=");
    if (key == std::string::npos)
        return {};
    const std::string rest = text.substr(key + 6);
    return rest.substr(0, rest.find('&'));
}

zizidu_server::ValidationResult admissionRule(const std::string& resource)
{
    using zizidu_server::ValidationResult;
    const std::size_t question = resource.find('?');
    // Without a "?", question is npos and substr gives the whole target, so a bare "/vav/3"
    // matches as well.
    if (resource.substr(0, question) != "/vav/3")
        return ValidationResult::NotFound;
    // An app id is optional: "/vav/3" and "/vav/3?" are both admitted without one.
    if (question == std::string::npos || question + 1 == resource.size())
        return ValidationResult::Accept;
    const std::string query = resource.substr(question + 1);
    // A second parameter is refused even beside a good id: "appid=com.example.app&x=1" is a bad
    // request, although appIdOf could read the id from it.
    if (query.find("appid=") == std::string::npos || query.find('&') != std::string::npos)
        return ValidationResult::BadRequest;
    // "appid=" with nothing after it is accepted, because the id rule allows the empty text.
    return applicationIdRule(appIdOf(query)) ? ValidationResult::Accept : ValidationResult::BadRequest;
}

// Decodes UTF-8 and replaces each maximal ill-formed subpart (the longest
// start of a well-formed sequence, or else one byte) with U+FFFD.
std::string cleanedUtf8(const std::string& text)
{
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead < 0x80)
            length = 1;
        else if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
            length = 3, low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
        else if (lead >= 0xF0 && lead <= 0xF4)
            length = 4, low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
        // A stray continuation byte, C0, C1 or F5..FF cannot start a sequence, so it is replaced
        // alone.
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        // Counts the bytes that fit so far, the lead included. Only the second byte has the
        // narrowed range; later ones may be 80..BF.
        std::size_t good = 1;
        while (good < length && i + good < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + good]);
            const unsigned char lo = good == 1 ? low : 0x80;
            const unsigned char hi = good == 1 ? high : 0xBF;
            if (next < lo || next > hi)
                break;
            ++good;
        }
        if (good == length)
            out.append(text, i, length);
        else
            out += "\xEF\xBF\xBD";
        // Steps over the bytes that fitted, not the one that broke the sequence, which is then
        // read as a new lead. E2 82 41 gives one U+FFFD and "A"; ED A0 80 gives three U+FFFD,
        // since A0 does not fit after ED.
        i += good;
    }
    return out;
}

// Takes eight bytes for the value, a length byte and up to four separator bytes, then the
// remainder as text to parse. The value tests writing followed by reading; the text tests reading
// followed by writing.
void checkMac(fuzzinput::ByteScript& input)
{
    const auto value = input.number<std::uint64_t>();
    const std::string separator = input.text(4);
    const std::string text = input.rest();
    // A separator holding a hex digit cannot be told from the address digits, so the writing
    // checks are skipped for it and parsing must give 0.
    bool hexSeparator = false;
    for (char c : separator)
        hexSeparator = hexSeparator || isHexDigit(c);

    fuzzcheck::require(uint64ToDecimalString(value) == std::to_string(value), "decimal text of a 64-bit value");

    const std::string written = formatMacAddress(value, separator);
    if (!hexSeparator) {
        const std::uint64_t mac = value & 0xFFFFFFFFFFFFull;
        // Twelve digits and five separators: 17 characters with ":", 12 with an empty separator.
        fuzzcheck::require(written.size() == 12 + 5 * separator.size(), "MAC text of the wrong length", written);
        // A value that fits in 48 bits must read back as itself. A larger one must be written as
        // address 0, not cut to its low bits: 0x1000000000001 must not come out as address 1.
        if (value == mac)
            fuzzcheck::require(parseMacAddress(written, separator) == mac, "MAC text does not read back", written);
        else
            fuzzcheck::require(written == formatMacAddress(0, separator), "MAC above 48 bits written", written);
    }

    const std::uint64_t parsed = parseMacAddress(text, separator);
    if (hexSeparator)
        fuzzcheck::require(parsed == 0, "MAC read with a hex-digit separator", text);
    // Zero is both the refusal and the address made of zeros, so nothing more can be concluded
    // from it.
    if (parsed != 0) {
        fuzzcheck::require(parsed <= 0xFFFFFFFFFFFFull, "MAC above 48 bits", text);
        // Reading and writing again gives the text, up to the case of the digits.
        const std::string again = formatMacAddress(parsed, separator);
        // The equal length also keeps again[i] in range in the loop below.
        fuzzcheck::require(again.size() == text.size(), "MAC read from text of another length", text);
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Separators must match exactly, while an upper-case digit in the text may come back
            // in lower case: "A" matches "a", but "a" does not match "A".
            const bool same = again[i] == text[i] ||
                              (isHexDigit(text[i]) && std::tolower(static_cast<unsigned char>(text[i])) == again[i]);
            fuzzcheck::require(same, "MAC read from text it would not write", text);
        }
    }
}

void checkServicesUrl(const std::string& url)
{
    using zizidu::training::ServiceEndpoint;
    ServiceEndpoint endpoint;
    try {
        // A refusal must be a runtime_error whose message names the variable; an exception of
        // another type leaves this function and ends the run.
        endpoint = ServiceEndpoint::fromUrl(url);
    } catch (const std::runtime_error& error) {
        fuzzcheck::require(std::string(error.what()).find("VAV_CONNECT_SERVICES_URL") != std::string::npos,
                           "refusal that does not name the variable", url);
        return;
    }
    std::string scheme = url.substr(0, 7);
    for (char& c : scheme)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    fuzzcheck::require(scheme == "http://", "URL of another scheme accepted", url);
    fuzzcheck::require(!endpoint.host.empty() && endpoint.host.find_first_of("/?#@ \t") == std::string::npos,
                       "URL with a host that is no host accepted", url);
    // The service name "http" stands for port 80; otherwise the service must be the port in
    // digits.
    unsigned long port = 80;
    if (endpoint.service != "http") {
        // At most five digits are let through before stoul, so it can neither throw nor overflow.
        fuzzcheck::require(!endpoint.service.empty() && endpoint.service.size() <= 5 &&
                               endpoint.service.find_first_not_of("0123456789") == std::string::npos,
                           "port that is not a decimal number", url);
        port = std::stoul(endpoint.service);
        // Comparing with the number written back rules out leading zeros: "080" becomes 80, whose
        // text is "80".
        fuzzcheck::require(port >= 1 && port <= 65535 && std::to_string(port) == endpoint.service,
                           "port outside 1..65535", url);
    }
    // The host is held without brackets, but the header needs them to keep its colons apart from
    // the port: host "::1" with port 8080 must give "[::1]:8080".
    const bool bracketed = endpoint.hostHeader.size() > 0 && endpoint.hostHeader[0] == '[';
    const std::string host = bracketed ? "[" + endpoint.host + "]" : endpoint.host;
    fuzzcheck::require(endpoint.hostHeader == (port == 80 ? host : host + ":" + std::to_string(port)),
                       "Host header does not name the host and port", url);
    // What was accepted reads back the same from its Host header.
    const ServiceEndpoint again = ServiceEndpoint::fromUrl("http://" + endpoint.hostHeader);
    // The service is not compared, because the header omits port 80 and an explicit "80" may
    // therefore come back as "http".
    fuzzcheck::require(again.host == endpoint.host && again.hostHeader == endpoint.hostHeader,
                       "Host header does not read back", url);
}

} // namespace

// The first byte modulo 5 picks the form to test and the remaining bytes are its input, so a seed
// starting with byte 7 goes to the MAC checks. Renumbering the cases would change what existing
// seeds exercise.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzinput::ByteScript input(data, size);
    switch (input.number<int>(0, 4)) {
    case 0: {
        const std::string text = input.rest();
        fuzzcheck::require(zizidu::isValidApplicationId(text) == applicationIdRule(text),
                           "application id rule disagrees", text);
        break;
    }
    case 1: {
        // A request target, mostly with the path that is admitted.
        std::string resource = input.flag() ? "/vav/3?" : "";
        resource += input.rest();
        // Extraction is compared on the whole target, so it must agree even where the path is
        // refused.
        fuzzcheck::require(zizidu_server::extractAppId(resource) == appIdOf(resource), "app id extraction", resource);
        fuzzcheck::require(zizidu_server::validateConnection(resource) == admissionRule(resource),
                           "admission rule disagrees", resource);
        break;
    }
    case 2:
        checkMac(input);
        break;
    case 3: {
        // The flag supplies the scheme, so that more inputs get as far as the host and port.
        const std::string url = input.flag() ? "http://" + input.rest()
                                                    : input.rest();
        checkServicesUrl(url);
        break;
    }
    default: {
        const std::string text = input.rest();
        const std::string cleaned = zizidu_server::toValidUtf8(text);
        // Validity is judged by a separate decoder first, so an error shared by the cleaner and
        // cleanedUtf8 can still show up.
        fuzzcheck::require(fuzzcheck::isValidUtf8(cleaned), "cleaned text is not valid UTF-8", text);
        fuzzcheck::require(cleaned == cleanedUtf8(text), "cleaning differs from one replacement per ill-formed part",
                           text);
        if (fuzzcheck::isValidUtf8(text))
            fuzzcheck::require(cleaned == text, "valid text changed by cleaning", text);
    }
    }
    return 0;
}
