/*
 * Bounds the work that Lua library calls can do inside a single C call. The pattern functions run
 * a backtracking matcher over a per-call MatchState, and table.sort runs through a Sorter; both
 * report their work to a meter as they go. Plain C functions are wrapped instead, in a closure
 * that checks the time on entry. Source text reaches the parser in pieces, with a time check
 * before each. The guard and replace functions edit library tables in place at a stack index that
 * must stay valid while values are pushed, so pass an absolute one.
 */
#include "scripting/BudgetedLibraries.h"

#include "scripting/ScriptBudget.h"

#include <cctype>
#include <cstring>
#include <limits>

namespace {

// ---------------------------------------------------------------------------
// Patterns: the language of the standard string library, matched by
// backtracking as it does, with every step counted against the budget.

constexpr char kEscape = '%';
constexpr char kSpecials[] = "^$*+?.([%-";
// Limits nested match() calls, and with them the use of the C stack. Plain items loop inside one
// call; captures and repetitions nest.
constexpr int kMaxMatchDepth = 200;
constexpr int kMaxCaptures = 32;
// Both marks are negative so that they can share the length field with real lengths, which are
// zero or more.
constexpr std::ptrdiff_t kCaptureUnfinished = -1;
constexpr std::ptrdiff_t kCapturePosition = -2;

// State of one library call. The pointers refer to Lua-owned strings, which must stay reachable on
// the stack or in upvalues while matching runs.
struct MatchState {
    explicit MatchState(lua_State* L)
        : L(L)
        , meter(L)
    {
    }

    lua_State* L;
    ScriptBudgetMeter meter;
    // Counts down: with 200 here, 200 nested calls are accepted and the 201st raises the error.
    int matchDepth = kMaxMatchDepth;
    const char* sourceInit = nullptr;
    const char* sourceEnd = nullptr;
    const char* patternEnd = nullptr;
    // Number of captures in use. Callers set it to 0 before each new starting position, so
    // captures of a failed attempt do not leak into the next.
    int level = 0;
    struct {
        const char* init;
        std::ptrdiff_t length;
    } capture[kMaxCaptures];
};

// The ctype functions accept only unsigned char values, and a plain char above 127 may be
// negative. Ranges in sets also compare correctly this way.
unsigned char byteAt(const char* p)
{
    return static_cast<unsigned char>(*p);
}

// Turns the digit after '%' into a zero-based index: '1' gives 0, while '0' gives -1 and is
// refused. A capture that is still open is refused too, as in "(a%1)".
int checkCapture(MatchState& ms, int l)
{
    l -= '1';
    if (l < 0 || l >= ms.level || ms.capture[l].length == kCaptureUnfinished)
        return luaL_error(ms.L, "invalid capture index %%%d", l + 1);
    return l;
}

// Searches from the newest capture down, so parentheses nest: in "((a)b)" the first ')' closes
// index 1 and the second closes index 0. Position captures carry another mark and are passed over.
int captureToClose(MatchState& ms)
{
    int level = ms.level;
    for (level--; level >= 0; level--) {
        if (ms.capture[level].length == kCaptureUnfinished)
            return level;
    }
    return luaL_error(ms.L, "invalid pattern capture");
}

// Returns the position just after one pattern item, where a repetition sign may stand. Raises an
// error if the item is cut off, so callers never get null.
const char* classEnd(MatchState& ms, const char* p)
{
    switch (*p++) {
    case kEscape:
        if (p == ms.patternEnd)
            luaL_error(ms.L, "malformed pattern (ends with '%%')");
        return p + 1;
    case '[':
        if (*p == '^')
            p++;
        // The body runs before the test for ']', so a ']' that comes first in the set is an
        // ordinary member: "[]a]" holds ']' and 'a'.
        do {
            if (p == ms.patternEnd)
                luaL_error(ms.L, "malformed pattern (missing ']')");
            if (*(p++) == kEscape && p < ms.patternEnd)
                p++;
        } while (*p != ']');
        return p + 1;
    default:
        return p;
    }
}

bool matchClass(int c, int cl)
{
    bool result;
    switch (std::tolower(cl)) {
    case 'a': result = std::isalpha(c); break;
    case 'c': result = std::iscntrl(c); break;
    case 'd': result = std::isdigit(c); break;
    case 'g': result = std::isgraph(c); break;
    case 'l': result = std::islower(c); break;
    case 'p': result = std::ispunct(c); break;
    case 's': result = std::isspace(c); break;
    case 'u': result = std::isupper(c); break;
    case 'w': result = std::isalnum(c); break;
    case 'x': result = std::isxdigit(c); break;
    case 'z': result = c == 0; break;
    // Other escaped characters stand for themselves, so "%." matches only a dot.
    default: return cl == c;
    }
    // An upper-case letter is the complement of its class: "%D" matches whatever "%d" does not.
    return std::isupper(cl) ? !result : result;
}

// p points at '[', classEndMark at its ']'.
bool matchBracketClass(int c, const char* p, const char* classEndMark)
{
    bool inside = true;
    if (*(p + 1) == '^') {
        inside = false;
        p++;
    }
    while (++p < classEndMark) {
        if (*p == kEscape) {
            p++;
            if (matchClass(c, byteAt(p)))
                return inside;
        } else if (*(p + 1) == '-' && p + 2 < classEndMark) {
            // A range needs an upper end before the closing bracket. In "[a-]" there is none, so
            // the branch is not taken and both 'a' and '-' are plain members.
            p += 2;
            if (byteAt(p - 2) <= c && c <= byteAt(p))
                return inside;
        } else if (byteAt(p) == c) {
            return inside;
        }
    }
    return !inside;
}

bool singleMatch(MatchState& ms, const char* s, const char* p, const char* ep)
{
    // Ends are found by pointer, not by a zero byte, since Lua strings may contain zeros. Even '.'
    // fails here at the end of the source.
    if (s >= ms.sourceEnd)
        return false;
    const int c = byteAt(s);
    switch (*p) {
    case '.': return true;
    case kEscape: return matchClass(c, byteAt(p + 1));
    case '[': return matchBracketClass(c, p, ep - 1);
    default: return byteAt(p) == c;
    }
}

const char* match(MatchState& ms, const char* s, const char* p);

// p points at the two delimiters. For "%b()" on "(a(b)c)d" the depth goes 1, 2, 1, 0 and the
// result is the position of 'd'.
const char* matchBalance(MatchState& ms, const char* s, const char* p)
{
    if (p >= ms.patternEnd - 1)
        luaL_error(ms.L, "malformed pattern (missing arguments to '%%b')");
    if (s >= ms.sourceEnd || *s != *p)
        return nullptr;
    const char open = *p;
    const char close = *(p + 1);
    int depth = 1;
    while (++s < ms.sourceEnd) {
        ms.meter.step();
        // The closing character is tested first, so equal delimiters still pair up: with "%b||"
        // the second bar ends the match.
        if (*s == close) {
            if (--depth == 0)
                return s + 1;
        } else if (*s == open) {
            depth++;
        }
    }
    return nullptr;
}

// Greedy repetition: counts how far the item reaches, then gives back one at a time. For "a*ab" on
// "aab", i reaches 2, the rest fails there, and it succeeds with i at 1.
const char* maxExpand(MatchState& ms, const char* s, const char* p, const char* ep)
{
    std::ptrdiff_t i = 0;
    while (singleMatch(ms, s + i, p, ep)) {
        ms.meter.step();
        i++;
    }
    // Try with as many repetitions as possible, then fewer.
    while (i >= 0) {
        if (const char* result = match(ms, s + i, ep + 1))
            return result;
        i--;
    }
    return nullptr;
}

// Tries the rest of the pattern first and takes one more character only when that fails. It needs
// no step of its own, because each turn calls match(), which counts one.
const char* minExpand(MatchState& ms, const char* s, const char* p, const char* ep)
{
    for (;;) {
        if (const char* result = match(ms, s, ep + 1))
            return result;
        if (!singleMatch(ms, s, p, ep))
            return nullptr;
        s++;
    }
}

const char* startCapture(MatchState& ms, const char* s, const char* p, std::ptrdiff_t what)
{
    if (ms.level >= kMaxCaptures)
        luaL_error(ms.L, "too many captures");
    ms.capture[ms.level].init = s;
    ms.capture[ms.level].length = what;
    ms.level++;
    // The rest of the pattern is matched from inside this call, so a failure comes back here and
    // the capture can be withdrawn before another alternative is tried.
    const char* result = match(ms, s, p);
    if (!result)
        ms.level--;
    return result;
}

const char* endCapture(MatchState& ms, const char* s, const char* p)
{
    const int l = captureToClose(ms);
    ms.capture[l].length = s - ms.capture[l].init;
    const char* result = match(ms, s, p);
    // Opens the capture again, so that a shorter or longer repetition inside it can close it at
    // another place.
    if (!result)
        ms.capture[l].length = kCaptureUnfinished;
    return result;
}

const char* matchCapture(MatchState& ms, const char* s, int l)
{
    l = checkCapture(ms, l);
    const std::size_t length = static_cast<std::size_t>(ms.capture[l].length);
    // The charge grows with the bytes to compare: a capture of 160 bytes costs 11 steps.
    ms.meter.step(1 + length / 16);
    if (static_cast<std::size_t>(ms.sourceEnd - s) >= length && std::memcmp(ms.capture[l].init, s, length) == 0)
        return s + length;
    return nullptr;
}

// Returns the end of the match of p at s, or null. Simple items advance s and p and loop; captures
// and repetitions hand the rest of the pattern to a nested call, whose result is already final, so
// they leave the loop with again false.
const char* match(MatchState& ms, const char* s, const char* p)
{
    if (ms.matchDepth-- == 0)
        luaL_error(ms.L, "pattern too complex");
    for (;;) {
        ms.meter.step();
        if (p == ms.patternEnd)
            break;
        bool again = false;
        switch (*p) {
        case '(':
            if (*(p + 1) == ')')
                s = startCapture(ms, s, p + 2, kCapturePosition);
            else
                s = startCapture(ms, s, p + 1, kCaptureUnfinished);
            break;
        case ')':
            s = endCapture(ms, s, p + 1);
            break;
        case '$':
            // '$' anchors only as the last character of the pattern; elsewhere it is an ordinary
            // character.
            if (p + 1 != ms.patternEnd)
                goto single;
            s = (s == ms.sourceEnd) ? s : nullptr;
            break;
        case kEscape:
            switch (*(p + 1)) {
            case 'b':
                s = matchBalance(ms, s, p + 2);
                if (s) {
                    // Skips '%', 'b' and the two delimiters.
                    p += 4;
                    again = true;
                }
                break;
            case 'f': {
                p += 2;
                if (*p != '[')
                    luaL_error(ms.L, "missing '[' after '%%f' in pattern");
                const char* ep = classEnd(ms, p);
                // The frontier test sees a zero byte before the start and after the end of the
                // source. Thus "%f[%a]" matches at the first letter of "hi" even though nothing
                // precedes it.
                const int previous = (s == ms.sourceInit) ? 0 : byteAt(s - 1);
                const int current = (s < ms.sourceEnd) ? byteAt(s) : 0;
                if (!matchBracketClass(previous, p, ep - 1) && matchBracketClass(current, p, ep - 1)) {
                    p = ep;
                    again = true;
                } else {
                    s = nullptr;
                }
                break;
            }
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9':
                s = matchCapture(ms, s, byteAt(p + 1));
                if (s) {
                    p += 2;
                    again = true;
                }
                break;
            default:
                goto single;
            }
            break;
        default:
        single: {
            const char* ep = classEnd(ms, p);
            if (!singleMatch(ms, s, p, ep)) {
                // When the item ends the pattern, ep points at the zero that terminates a Lua
                // string, so this read is valid and finds no repetition sign.
                if (*ep == '*' || *ep == '?' || *ep == '-') {
                    // The item may match zero times.
                    p = ep + 1;
                    again = true;
                } else {
                    s = nullptr;
                }
            } else {
                switch (*ep) {
                case '?':
                    // Tries with the character taken first; only if the rest then fails does the
                    // loop go on without it.
                    if (const char* result = match(ms, s + 1, ep + 1)) {
                        s = result;
                    } else {
                        p = ep + 1;
                        again = true;
                    }
                    break;
                // singleMatch has already accepted one character, so '+' is '*' starting one
                // further on.
                case '+': s = maxExpand(ms, s + 1, p, ep); break;
                case '*': s = maxExpand(ms, s, p, ep); break;
                case '-': s = minExpand(ms, s, p, ep); break;
                default:
                    s++;
                    p = ep;
                    again = true;
                }
            }
            break;
        }
        }
        if (!again)
            break;
    }
    // Restores the depth on normal return, success or failure, so that only nesting counts against
    // the limit.
    ms.matchDepth++;
    return s;
}

// Without captures, index 0 means the whole match from s to e. That is why "%1" in a gsub
// replacement works for a pattern with no parentheses.
void pushOneCapture(MatchState& ms, int i, const char* s, const char* e)
{
    if (i >= ms.level) {
        if (i == 0)
            lua_pushlstring(ms.L, s, e - s);
        else
            luaL_error(ms.L, "invalid capture index");
        return;
    }
    const std::ptrdiff_t length = ms.capture[i].length;
    if (length == kCaptureUnfinished)
        luaL_error(ms.L, "unfinished capture");
    if (length == kCapturePosition)
        lua_pushinteger(ms.L, (ms.capture[i].init - ms.sourceInit) + 1);
    else
        lua_pushlstring(ms.L, ms.capture[i].init, length);
}

int pushCaptures(MatchState& ms, const char* s, const char* e)
{
    // A null s tells that the whole match is not wanted as a substitute; string.find passes it,
    // since it has already pushed the positions.
    const int count = (ms.level == 0 && s) ? 1 : ms.level;
    luaL_checkstack(ms.L, count, "too many captures");
    for (int i = 0; i < count; i++)
        pushOneCapture(ms, i, s, e);
    return count;
}

bool hasNoSpecials(const char* p, std::size_t length)
{
    std::size_t upTo = 0;
    do {
        if (std::strpbrk(p + upTo, kSpecials))
            return false;
        upTo += std::strlen(p + upTo) + 1; // an embedded zero ends strpbrk's look
    } while (upTo <= length);
    return true;
}

// Finds s2 by jumping to its first byte with memchr and comparing the rest.
const char* findPlain(ScriptBudgetMeter& meter, const char* s1, std::size_t l1, const char* s2, std::size_t l2)
{
    if (l2 == 0)
        return s1;
    if (l2 > l1)
        return nullptr;
    l2--;
    // l1 becomes the number of possible starts: 10 bytes searched for 3 leave 8, so the later
    // memcmp cannot run past the end.
    l1 -= l2;
    for (;;) {
        const char* init = l1 > 0 ? static_cast<const char*>(std::memchr(s1, *s2, l1)) : nullptr;
        if (!init)
            return nullptr;
        // Charges for the bytes skipped and the bytes to compare, so both long scans and many near
        // matches are counted.
        meter.step(1 + (init - s1) / 64 + l2 / 16);
        init++;
        if (std::memcmp(init, s2 + 1, l2) == 0)
            return init - 1;
        l1 -= init - s1;
        s1 = init;
    }
}

// Negative positions count from the end: with length 5, -1 gives 5 and -7 gives 0, which the
// caller raises to 1.
std::size_t relativePosition(lua_Integer position, std::size_t length)
{
    if (position >= 0)
        return static_cast<std::size_t>(position);
    // Negates in unsigned arithmetic, because negating the smallest lua_Integer would overflow.
    if (0u - static_cast<std::size_t>(position) > length)
        return 0;
    return length - (0u - static_cast<std::size_t>(position)) + 1;
}

void initMatch(MatchState& ms, const char* s, std::size_t ls, const char* p, std::size_t lp)
{
    ms.sourceInit = s;
    ms.sourceEnd = s + ls;
    ms.patternEnd = p + lp;
}

int findOrMatch(lua_State* L, bool find)
{
    std::size_t ls = 0;
    std::size_t lp = 0;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    std::size_t init = relativePosition(luaL_optinteger(L, 3, 1), ls);
    if (init < 1) {
        // A start just past the end is still allowed, since an empty match fits there: finding ""
        // in "abc" from 4 gives 4 and 3.
        init = 1;
    } else if (init > ls + 1) {
        lua_pushnil(L);
        return 1;
    }
    if (find && (lua_toboolean(L, 4) || hasNoSpecials(p, lp))) {
        ScriptBudgetMeter meter(L);
        if (const char* found = findPlain(meter, s + init - 1, ls - init + 1, p, lp)) {
            lua_pushinteger(L, found - s + 1);
            lua_pushinteger(L, found - s + lp);
            return 2;
        }
    } else {
        MatchState ms(L);
        const char* s1 = s + init - 1;
        // The anchor is removed here, since match() treats '^' as an ordinary character. The loop
        // below then tries only one start.
        const bool anchor = (*p == '^');
        if (anchor) {
            p++;
            lp--;
        }
        initMatch(ms, s, ls, p, lp);
        do {
            ms.level = 0;
            if (const char* end = match(ms, s1, p)) {
                if (find) {
                    lua_pushinteger(L, s1 - s + 1);
                    lua_pushinteger(L, end - s);
                    return pushCaptures(ms, nullptr, nullptr) + 2;
                }
                return pushCaptures(ms, s1, end);
            }
        } while (s1++ < ms.sourceEnd && !anchor);
    }
    lua_pushnil(L);
    return 1;
}

int stringFind(lua_State* L)
{
    return findOrMatch(L, true);
}

int stringMatch(lua_State* L)
{
    return findOrMatch(L, false);
}

// Iterator with three upvalues: source, pattern and the offset to resume from. The strings stay
// alive as upvalues between calls. '^' is not removed here, so it matches itself.
int gmatchNext(lua_State* L)
{
    std::size_t ls = 0;
    std::size_t lp = 0;
    const char* s = lua_tolstring(L, lua_upvalueindex(1), &ls);
    const char* p = lua_tolstring(L, lua_upvalueindex(2), &lp);
    MatchState ms(L);
    initMatch(ms, s, ls, p, lp);
    for (const char* source = s + lua_tointeger(L, lua_upvalueindex(3)); source <= ms.sourceEnd; source++) {
        ms.level = 0;
        if (const char* end = match(ms, source, p)) {
            lua_Integer next = end - s;
            // Without this the same empty match would be found forever. At the end of the source
            // the offset goes one past it, so the next call finds nothing.
            if (end == source)
                next++; // an empty match moves on by one
            lua_pushinteger(L, next);
            lua_replace(L, lua_upvalueindex(3));
            return pushCaptures(ms, source, end);
        }
    }
    return 0;
}

int stringGmatch(lua_State* L)
{
    luaL_checkstring(L, 1);
    luaL_checkstring(L, 2);
    lua_settop(L, 2);
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, gmatchNext, 3);
    return 1;
}

void addReplacementString(MatchState& ms, luaL_Buffer& b, const char* s, const char* e)
{
    std::size_t length = 0;
    const char* replacement = lua_tolstring(ms.L, 3, &length);
    for (std::size_t i = 0; i < length; i++) {
        ms.meter.step();
        if (replacement[i] != kEscape) {
            luaL_addchar(&b, replacement[i]);
            continue;
        }
        i++;
        // A '%' that ends the replacement makes this read the terminating zero, which is neither a
        // digit nor '%' and so raises the error.
        if (!std::isdigit(byteAt(replacement + i))) {
            if (replacement[i] != kEscape)
                luaL_error(ms.L, "invalid use of '%c' in replacement string", kEscape);
            luaL_addchar(&b, replacement[i]);
        } else if (replacement[i] == '0') {
            luaL_addlstring(&b, s, e - s);
        } else {
            pushOneCapture(ms, replacement[i] - '1', s, e);
            luaL_addvalue(&b);
        }
    }
}

// Appends the replacement for one match. The function and table branches leave exactly one value
// on top, which luaL_addvalue consumes; the buffer needs the stack balanced apart from that.
void addReplacement(MatchState& ms, luaL_Buffer& b, const char* s, const char* e, int type)
{
    lua_State* L = ms.L;
    switch (type) {
    case LUA_TFUNCTION: {
        lua_pushvalue(L, 3);
        const int count = pushCaptures(ms, s, e);
        lua_call(L, count, 1);
        break;
    }
    case LUA_TTABLE:
        pushOneCapture(ms, 0, s, e);
        lua_gettable(L, 3);
        break;
    default:
        addReplacementString(ms, b, s, e);
        return;
    }
    if (!lua_toboolean(L, -1)) {
        lua_pop(L, 1);
        lua_pushlstring(L, s, e - s); // keep the original text
    } else if (!lua_isstring(L, -1)) {
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    }
    luaL_addvalue(&b);
}

int stringGsub(lua_State* L)
{
    std::size_t sourceLength = 0;
    std::size_t lp = 0;
    const char* source = luaL_checklstring(L, 1, &sourceLength);
    const char* p = luaL_checklstring(L, 2, &lp);
    const int type = lua_type(L, 3);
    // The default is the largest possible number of matches: one at each character and an empty
    // one at the end.
    lua_Integer maxCount = luaL_optinteger(L, 4, static_cast<lua_Integer>(sourceLength) + 1);
    // Lua 5.2 reads the count as unsigned: a negative one means no limit.
    if (maxCount < 0)
        maxCount = std::numeric_limits<lua_Integer>::max();
    const bool anchor = (*p == '^');
    luaL_argcheck(L, type == LUA_TNUMBER || type == LUA_TSTRING || type == LUA_TFUNCTION || type == LUA_TTABLE, 3,
                  "string/function/table expected");
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    if (anchor) {
        p++;
        lp--;
    }
    MatchState ms(L);
    initMatch(ms, source, sourceLength, p, lp);
    lua_Integer count = 0;
    while (count < maxCount) {
        ms.level = 0;
        const char* end = match(ms, source, p);
        if (end) {
            count++;
            addReplacement(ms, b, source, end, type);
        }
        // An empty match copies one source character and moves on. With "" replaced by "-", "abc"
        // becomes "-a-b-c-" with a count of 4; the last match, at the end, leaves the loop.
        if (end && end > source)
            source = end;
        else if (source < ms.sourceEnd)
            luaL_addchar(&b, *source++);
        else
            break;
        if (anchor)
            break;
    }
    luaL_addlstring(&b, source, ms.sourceEnd - source);
    luaL_pushresult(&b);
    lua_pushinteger(L, count);
    return 2;
}

// As the standard one, but an empty result is made at once: the standard
// loop copies nothing a given number of times, which a huge count turns into
// a hang.
int stringRep(lua_State* L)
{
    std::size_t length = 0;
    std::size_t separatorLength = 0;
    const char* s = luaL_checklstring(L, 1, &length);
    // An int, as the standard function reads it (a larger count wraps).
    const int count = static_cast<int>(luaL_checkinteger(L, 2));
    const char* separator = luaL_optlstring(L, 3, "", &separatorLength);
    const std::size_t unit = length + separatorLength;
    if (count <= 0 || unit == 0 || (count == 1 && length == 0)) {
        lua_pushliteral(L, "");
        return 1;
    }
    constexpr std::size_t kMaxSize = ~std::size_t(0) >> 1;
    const std::size_t n = static_cast<std::size_t>(count);
    // Dividing instead of multiplying keeps the test itself from overflowing; the first part
    // catches a wrapped sum of the two lengths. After it, total fits.
    if (unit < length || unit >= kMaxSize / n)
        return luaL_error(L, "resulting string too large");
    const std::size_t total = n * length + (n - 1) * separatorLength;
    luaL_Buffer b;
    char* out = luaL_buffinitsize(L, &b, total);
    // One unit, then doubling copies of what is written: few calls, each a
    // plain memory copy bounded by the memory cap.
    std::memcpy(out, s, length);
    // With a count of 1, total equals length, so no separator may be written: the buffer has no
    // room for it.
    if (separatorLength > 0 && total > length)
        std::memcpy(out + length, separator, separatorLength);
    std::size_t written = total > unit ? unit : total;
    while (written < total) {
        // The chunk is never larger than what is written, so source and target do not overlap. For
        // "ab" three times with ",", total is 8 and written goes 3, 6, 8.
        const std::size_t chunk = written <= total - written ? written : total - written;
        std::memcpy(out + written, out, chunk);
        written += chunk;
    }
    luaL_pushresultsize(&b, total);
    return 1;
}

// ---------------------------------------------------------------------------
// table.sort: the standard quicksort, with each comparison counted.

struct Sorter {
    lua_State* L;
    ScriptBudgetMeter meter;

    // a and b must be negative stack indices. They are shifted by 1 and 2 because the function,
    // and then the first argument, have been pushed above the values.
    bool less(int a, int b)
    {
        meter.step(8);
        if (!lua_isnil(L, 2)) {
            lua_pushvalue(L, 2);
            lua_pushvalue(L, a - 1);
            lua_pushvalue(L, b - 2);
            lua_call(L, 2, 1);
            const bool result = lua_toboolean(L, -1);
            lua_pop(L, 1);
            return result;
        }
        return lua_compare(L, a, b, LUA_OPLT);
    }

    // Pops two values, the top one into slot i and the one below into j. After reading i and then
    // j, this swaps them.
    void set2(int i, int j)
    {
        lua_rawseti(L, 1, i);
        lua_rawseti(L, 1, j);
    }

    // Sorts lo to up inclusive, with raw table access. The stack is level again at the recursive
    // call, so nesting does not pile up Lua stack slots.
    void sort(int lo, int up)
    {
        while (lo < up) {
            lua_rawgeti(L, 1, lo);
            lua_rawgeti(L, 1, up);
            if (less(-1, -2))
                set2(lo, up);
            else
                lua_pop(L, 2);
            if (up - lo == 1)
                break;
            // Together with the first comparison this orders the low, middle and high elements.
            // The middle one becomes the pivot, and the two ends stop the scans below.
            int i = lo + (up - lo) / 2;
            lua_rawgeti(L, 1, i);
            lua_rawgeti(L, 1, lo);
            if (less(-2, -1)) {
                set2(i, lo);
            } else {
                lua_pop(L, 1);
                lua_rawgeti(L, 1, up);
                if (less(-1, -2))
                    set2(i, up);
                else
                    lua_pop(L, 2);
            }
            if (up - lo == 2)
                break;
            lua_rawgeti(L, 1, i); // the pivot
            // One copy stays on the stack for comparing while the other is parked at up - 1, out
            // of the range being partitioned.
            lua_pushvalue(L, -1);
            lua_rawgeti(L, 1, up - 1);
            set2(i, up - 1);
            i = lo;
            int j = up - 1;
            for (;;) {
                for (lua_rawgeti(L, 1, ++i); less(-1, -2); lua_rawgeti(L, 1, ++i)) {
                    // With a consistent order the scan stops before the end. A function that keeps
                    // answering true would run out of the range, so it gets an error.
                    if (i >= up)
                        luaL_error(L, "invalid order function for sorting");
                    lua_pop(L, 1);
                }
                for (lua_rawgeti(L, 1, --j); less(-3, -1); lua_rawgeti(L, 1, --j)) {
                    if (j <= lo)
                        luaL_error(L, "invalid order function for sorting");
                    lua_pop(L, 1);
                }
                if (j < i) {
                    lua_pop(L, 3);
                    break;
                }
                set2(i, j);
            }
            // Puts the parked pivot at i, its final place; neither part below includes it.
            lua_rawgeti(L, 1, up - 1);
            lua_rawgeti(L, 1, i);
            set2(up - 1, i);
            // The smaller part recursively, the larger one in this loop.
            if (i - lo < up - i) {
                // With lo 1, up 10 and i 4, this recurses on 1 to 3 and loops on 5 to 10.
                // Recursing on the smaller part keeps the depth logarithmic.
                j = lo;
                i = i - 1;
                lo = i + 2;
            } else {
                j = i + 1;
                i = up;
                up = j - 2;
            }
            sort(j, i);
        }
    }
};

int tableSort(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    const int n = luaL_len(L, 1);
    luaL_checkstack(L, 40, "");
    if (!lua_isnoneornil(L, 2))
        luaL_checktype(L, 2, LUA_TFUNCTION);
    // Fixes the layout Sorter relies on: the table at 1, and the order function or nil at 2.
    lua_settop(L, 2);
    Sorter sorter{L, ScriptBudgetMeter(L)};
    sorter.sort(1, n);
    return 0;
}

// ---------------------------------------------------------------------------
// Chunks parsed a piece at a time.

struct PieceReader {
    lua_State* L;
    const char* next;
    std::size_t left;
};

// lua_load calls this until it returns null. The pieces point into the caller's text without
// copying, so that text must outlive the load. A 40 KiB text arrives as 16, 16 and 8 KiB.
const char* readPiece(lua_State*, void* data, std::size_t* size)
{
    constexpr std::size_t kPiece = 16 * 1024;
    auto& reader = *static_cast<PieceReader*>(data);
    if (reader.left == 0) {
        *size = 0;
        return nullptr;
    }
    // The parser stops at this error: the load fails with it.
    if (scriptTimeExpired(reader.L))
        raiseScriptTimeLimit(reader.L);
    const char* piece = reader.next;
    *size = reader.left < kPiece ? reader.left : kPiece;
    reader.next += *size;
    reader.left -= *size;
    return piece;
}

// Runs the C function in its upvalue in this same call frame, so that its
// errors name the function as the script called it, and a yield from it works.
int checkedLibraryCall(lua_State* L)
{
    if (scriptTimeExpired(L))
        raiseScriptTimeLimit(L);
    const auto function = reinterpret_cast<lua_CFunction>(lua_touserdata(L, lua_upvalueindex(1)));
    return function(L);
}

// Replaces the top value with exactly one value: the guarded closure, or nil if the original
// should stay.
void guardValueAtTop(lua_State* L)
{
    lua_CFunction function = lua_tocfunction(L, -1);
    // The wrapper calls the function in its own frame, where upvalue 1 is the function pointer, so
    // one that expects upvalues would read the wrong thing. A function guarded before has an
    // upvalue too, so guarding twice does not stack wrappers.
    if (!function || lua_getupvalue(L, -1, 1)) {
        // Not a C function, or one that reads its own upvalues: left as it is.
        lua_settop(L, lua_gettop(L) - (function ? 2 : 1));
        lua_pushnil(L);
        return;
    }
    lua_pop(L, 1);
    lua_pushlightuserdata(L, reinterpret_cast<void*>(function));
    lua_pushcclosure(L, checkedLibraryCall, 1);
}

} // namespace

// names is a list ended by null; a null list means the whole table. Names that are absent or hold
// no plain C function are left unchanged.
void guardLibraryFunctions(lua_State* L, int table, const char* const* names)
{
    if (names) {
        for (; *names; ++names) {
            lua_getfield(L, table, *names);
            guardValueAtTop(L);
            if (lua_isnil(L, -1))
                lua_pop(L, 1);
            else
                lua_setfield(L, table, *names);
        }
        return;
    }
    lua_pushnil(L);
    // lua_next needs the previous key on top, so both paths below must end with just that key
    // left.
    while (lua_next(L, table)) {
        guardValueAtTop(L);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            continue;
        }
        // Stack: key, guarded value; an existing key may be set while walking.
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, table);
    }
}

// Works before or after guarding: guarding later wraps these as well, and replacing later
// overwrites the wrappers.
void replaceStringFunctions(lua_State* L, int stringTable)
{
    const luaL_Reg functions[] = {
        {"find", stringFind}, {"match", stringMatch}, {"gmatch", stringGmatch},
        {"gsub", stringGsub}, {"rep", stringRep},
    };
    for (const luaL_Reg& function : functions) {
        lua_pushcfunction(L, function.func);
        lua_setfield(L, stringTable, function.name);
    }
}

void replaceTableSort(lua_State* L, int tableTable)
{
    lua_pushcfunction(L, tableSort);
    lua_setfield(L, tableTable, "sort");
}

// Returns the lua_load status with the function or the error message on top. Mode "t" refuses
// precompiled chunks.
int loadTextChunk(lua_State* L, const char* text, std::size_t size, const char* chunkName)
{
    PieceReader reader{L, text, size};
    return lua_load(L, readPiece, &reader, chunkName, "t");
}

// Must be registered as a closure with the standard load as upvalue 1. Text, and numbers converted
// to text, take the piecewise path, where a mode given by the script is ignored.
int budgetedLoad(lua_State* L)
{
    const int top = lua_gettop(L);
    std::size_t length = 0;
    const char* text = lua_tolstring(L, 1, &length);
    const char* chunkName = luaL_optstring(L, 2, text);
    int status;
    if (text) {
        status = loadTextChunk(L, text, length, chunkName);
    } else {
        // A reader function: the standard load, text only.
        const int count = top < 3 ? 3 : top;
        // Pads to three slots so that the mode can be overwritten: load(f) becomes f, nil, "t". A
        // fourth argument is kept but not invented, since an environment of nil differs from none.
        lua_settop(L, count);
        lua_pushliteral(L, "t");
        lua_replace(L, 3);
        lua_pushvalue(L, lua_upvalueindex(1));
        lua_insert(L, 1);
        lua_call(L, count, LUA_MULTRET);
        // The call consumed everything from slot 1 up, so what remains on the stack is exactly its
        // results.
        return lua_gettop(L);
    }
    if (status != LUA_OK) {
        lua_pushnil(L);
        lua_insert(L, -2);
        return 2;
    }
    if (top >= 4) {
        // The environment, as the standard load sets it: the first upvalue.
        lua_pushvalue(L, 4);
        // lua_setupvalue pops the value only when it succeeds; otherwise it must be removed here
        // so that the function is on top for the return.
        if (!lua_setupvalue(L, -2, 1))
            lua_pop(L, 1);
    }
    return 1;
}
