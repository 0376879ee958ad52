/*
 * Checks that script models are written to JSON and read back by fixed rules. The reader fills a
 * model that the caller passes in, so the tests compare that model, written out again, with
 * expected text even when the read has failed. Reader errors arrive on stderr, which the tests
 * capture around the call. Fixed cases cover the format, partial reads, change notices and nesting
 * depth; the last test then sends random models through writer, reader and writer again.
 */
#include "scripting/ScriptModel.h"
#include "scripting/ScriptModelJson.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace scripting;

// An empty model in the reader's hands; the defaults show where a field was
// not read.
ScriptModel emptyModel()
{
    // These values equal the last three defaults of emptyJsonWith, so a case that reads no title,
    // id or version can expect emptyJsonWith with just its two lists.
    return ScriptModel("T", "I", "V");
}

// Builds the exact text the writer gives, with the keys in alphabetical order. The filters and
// bindings go between the brackets as they are, so pass list elements joined by commas, without
// brackets. The last three arguments run version, id, title, the reverse of the model's
// constructor.
std::string emptyJsonWith(const std::string& filters, const std::string& bindings, const char* v = "V",
                          const char* id = "I", const char* title = "T")
{
    return R"({"applicationFilters":[)" + filters + R"(],"gestureBindings":[)" + bindings
           + R"(],"minVezUrezoraVersion":")" + v + R"(","scriptId":")" + id + R"(","title":")" + title + R"("})";
}

TEST(ScriptModelJson, WritesTheInitialModelCompactlyInKeyOrder)
{
    ScriptModel model("Keyboard Mapper", "com.virovov.keyboardmapper", "1.0.1");
    // Pose 5 is written as "doubleTap". An action without parameters gets a type and no value
    // member.
    model.addBinding(5, "on", TimedUnlock());
    EXPECT_EQ(scriptModelToJson(model),
              R"({"applicationFilters":[],"gestureBindings":[{"actions":[{"type":"timedUnlock"}],"edge":"on",)"
              R"("pose":"doubleTap"}],"minVezUrezoraVersion":"1.0.1","scriptId":"com.virovov.keyboardmapper",)"
              R"("title":"Keyboard Mapper"})");
}

TEST(ScriptModelJson, WritesEveryActionAndEscapesAsPicojsonDoes)
{
    ScriptModel model("a\"b\\c/d\b\f\n\r\t\x01\x7f\xc3\xa9", "i", "v");
    std::vector<std::unique_ptr<IAction>> actions;
    // Modifiers are bits: 0x13 is 1 + 2 + 16, written as shift, control, win. Key 1 is "a" and
    // edge 3 is "press".
    actions.push_back(std::make_unique<KeyPress>(1, 0x13, 3));
    // Here the edge comes before the modifiers, the other way round from KeyPress. Button 2 is
    // "right", edge 1 is "down", and no modifier bits give an empty list, not a missing member.
    actions.push_back(std::make_unique<MouseClick>(2, 1, 0));
    for (const char* name : {"toggleZoom", "toggleUnlockAndPresentationPointer", "togglePresentationPointer",
                             "toggleUnlockAndMouse", "toggleMouse", "toggleLock", "timedUnlock"})
        actions.push_back(createActionByName(name));
    // 65535 is the value of the pose named "unknown", which is written like any other pose.
    model.addBinding(65535, "off", actions);
    model.addApplicationFilter({"^x$", ""});
    EXPECT_EQ(scriptModelToJson(model),
              R"({"applicationFilters":[{"application":"^x$","window":""}],"gestureBindings":[{"actions":[)"
              R"({"type":"keyPress","value":{"edge":"press","key":"a","modifiers":["shift","control","win"]}},)"
              R"({"type":"mouseClick","value":{"button":"right","edge":"down","modifiers":[]}},)"
              R"({"type":"toggleZoom"},{"type":"toggleUnlockAndPresentationPointer"},)"
              R"({"type":"togglePresentationPointer"},{"type":"toggleUnlockAndMouse"},{"type":"toggleMouse"},)"
              R"({"type":"toggleLock"},{"type":"timedUnlock"}],"edge":"off","pose":"unknown"}],)"
              R"("minVezUrezoraVersion":"v","scriptId":"i",)"
              R"("title":"a\"b\\c\/d\b\f\n\r\t\u0001\u007f)" "\xc3\xa9" R"("})");
}

// One text to read. The model is compared with `after` whether or not the read succeeds, so a
// failing case also fixes which parts were stored before the error.
struct ReadCase {
    const char* what;
    std::string text;
    bool ok;
    std::string after; // the model afterwards, as JSON
};

TEST(ScriptModelJson, ReadingRulesAndThePartialModelEachLeaves)
{
    const std::string fist = R"({"actions":[{"type":"toggleLock"}],"edge":"on","pose":"fist"})";
    // The sole action left from the long list of bad ones below: toggleZoom takes no parameters,
    // so its stray "value":5 does not matter.
    const std::string zoom = R"({"actions":[{"type":"toggleZoom"}],"edge":"on","pose":"fist"})";
    const std::string noActions = R"({"actions":[],"edge":"on","pose":"fist"})";
    const std::string emptyFilter = R"({"application":"","window":""})";
    // A failed read keeps what was complete before the error. With title "a", then the unknown
    // member "author", then a scriptId, the title becomes "a" and the id stays "I". A bad binding
    // after a good one leaves just the good one. Strictness differs by level: an extra member
    // fails the read at the top or in a binding, but is ignored in a filter, an action or an
    // action's value. A bad action object is dropped without a message. Modifiers are gathered as
    // bits, so control, none, shift becomes 2 + 0 + 1 and is written back as shift, control.
    const ReadCase cases[] = {
        {"fields and lists", R"({"title":"t","scriptId":"s","minVezUrezoraVersion":"9","gestureBindings":[)" + fist
             + R"(],"applicationFilters":[{"application":"a","window":"w","extra":[1,{"x":null}]}]})",
         true, emptyJsonWith(R"({"application":"a","window":"w"})", fist, "9", "s", "t")},
        {"missing members keep the defaults; text after the object is not read", "  {} trailing", true,
         emptyJsonWith("", "")},
        {"a member given twice: the last wins", R"({"title":"a","title":"b"})", true,
         emptyJsonWith("", "", "V", "I", "b")},
        {"top level array", "[]", false, emptyJsonWith("", "")},
        {"top level null", "null", false, emptyJsonWith("", "")},
        {"empty text", "", false, emptyJsonWith("", "")},
        {"unknown top-level member", R"({"title":"a","author":"me","scriptId":"x"})", false,
         emptyJsonWith("", "", "V", "I", "a")},
        {"title not a string", R"({"title":5})", false, emptyJsonWith("", "")},
        {"bindings not an array", R"({"gestureBindings":"x"})", false, emptyJsonWith("", "")},
        {"bindings an object", R"({"gestureBindings":{}})", false, emptyJsonWith("", "")},
        {"filters an object", R"({"applicationFilters":{}})", false, emptyJsonWith("", "")},
        {"binding without actions", R"({"gestureBindings":[)" + fist + R"(,{"edge":"on","pose":"fist"}]})", false,
         emptyJsonWith("", fist)},
        {"binding with a member twice", R"({"gestureBindings":[{"pose":"fist","pose":"fist","edge":"on","actions":[]}]})",
         false, emptyJsonWith("", "")},
        {"binding with another member", R"({"gestureBindings":[{"pose":"fist","edge":"on","actions":[],"x":1}]})",
         false, emptyJsonWith("", "")},
        {"pose differing in case", R"({"gestureBindings":[{"actions":[],"edge":"on","pose":"Fist"}]})", false,
         emptyJsonWith("", "")},
        {"pose unknown reads", R"({"gestureBindings":[{"actions":[],"edge":"x","pose":"unknown"}]})", true,
         emptyJsonWith("", R"({"actions":[],"edge":"x","pose":"unknown"})")},
        {"members in any order", R"({"gestureBindings":[{"pose":"fist","actions":[],"edge":"on"}]})", true,
         emptyJsonWith("", noActions)},
        {"edge not a string", R"({"gestureBindings":[{"actions":[],"edge":1,"pose":"fist"}]})", false,
         emptyJsonWith("", "")},
        {"actions an object", R"({"gestureBindings":[{"actions":{},"edge":"on","pose":"fist"}]})", false,
         emptyJsonWith("", "")},
        {"an action that is no object", R"({"gestureBindings":[{"actions":[1],"edge":"on","pose":"fist"}]})", false,
         emptyJsonWith("", "")},
        {"bad actions are dropped, the read goes on",
         R"({"gestureBindings":[{"actions":[{"type":"jump"},{"type":7},{},{"value":{}},)"
         R"({"type":"toggleZoom","value":5},)"
         R"({"type":"keyPress"},{"type":"keyPress","value":5},)"
         R"({"type":"keyPress","value":{"key":"A","edge":"press","modifiers":[]}},)"
         R"({"type":"keyPress","value":{"key":"a","edge":"tap","modifiers":[]}},)"
         R"({"type":"keyPress","value":{"key":"a","edge":"press"}},)"
         R"({"type":"keyPress","value":{"key":"a","edge":"press","modifiers":"shift"}},)"
         R"({"type":"keyPress","value":{"key":"a","edge":"press","modifiers":[1]}},)"
         R"({"type":"keyPress","value":{"key":"a","edge":"press","modifiers":["hyper"]}},)"
         R"({"type":"keyPress","value":{"key":"f21","edge":"press","modifiers":[]}},)"
         R"({"type":"mouseClick","value":{"button":"middle","edge":"click","modifiers":[]}},)"
         R"({"type":"mouseClick","value":{"button":"left","edge":"press","modifiers":[]}}],)"
         R"("edge":"on","pose":"fist"}],"title":"after"})",
         true, emptyJsonWith("", zoom, "V", "I", "after")},
        {"good parameterised actions, modifiers in any order",
         R"({"gestureBindings":[{"actions":[)"
         R"({"value":{"modifiers":["control","none","shift"],"key":"escape","edge":"down","x":[]},"type":"keyPress"},)"
         R"({"type":"mouseClick","value":{"button":"button_5","edge":"up","modifiers":["win","alt"]},"y":2}],)"
         R"("edge":"off","pose":"waveOut"}]})",
         true,
         emptyJsonWith("", R"({"actions":[{"type":"keyPress","value":{"edge":"down","key":"escape",)"
                           R"("modifiers":["shift","control"]}},{"type":"mouseClick","value":{"button":"button_5",)"
                           R"("edge":"up","modifiers":["alt","win"]}}],"edge":"off","pose":"waveOut"})")},
        {"filter {} has two empty patterns", R"({"applicationFilters":[{}]})", true,
         emptyJsonWith(emptyFilter, "")},
        {"filter pattern not a string", R"({"applicationFilters":[{},{"window":null}]})", false,
         emptyJsonWith(emptyFilter, "")},
        {"filter that is no object", R"({"applicationFilters":[{},"x"]})", false, emptyJsonWith(emptyFilter, "")},
        {"broken syntax keeps what came before", R"({"title":"a","gestureBindings":[)" + fist + ",", false,
         emptyJsonWith("", fist, "V", "I", "a")},
    };
    for (const ReadCase& c : cases) {
        ScriptModel model = emptyModel();
        // GoogleTest allows one stderr capture at a time, so each one must be ended by
        // GetCapturedStderr before the next turn of the loop starts another.
        testing::internal::CaptureStderr();
        const bool ok = parseScriptModelJson(c.text, model);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.ok) << c.what;
        // Comparing the written text checks every field at once, including those that should have
        // kept their defaults.
        EXPECT_EQ(scriptModelToJson(model), c.after) << c.what;
        // A good read must stay silent, even when it dropped actions. For a failed one, rfind with
        // position 0 can match at the start alone, so it tests for the prefix and leaves the line
        // number and the rest open.
        if (c.ok)
            EXPECT_EQ(err, "") << c.what;
        else
            EXPECT_EQ(err.rfind("Error: syntax error at line ", 0), 0u) << c.what << ": " << err;
    }
}

TEST(ScriptModelJson, TheErrorLineNamesTheLineAndTheRestOfIt)
{
    ScriptModel model = emptyModel();
    testing::internal::CaptureStderr();
    // The unknown name is found once its colon has been read, so the rest begins at "me". It ends
    // at the line break, without "more", and the tab between the members is left out of the
    // message.
    EXPECT_FALSE(parseScriptModelJson("{\"title\":\"a\",\n\"author\":\"me\",\t\"x\":1}\nmore", model));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: syntax error at line 2 near: \"me\",\"x\":1}\n");
}

TEST(ScriptModelJson, ReadingAppendsAndNotifiesOncePerItem)
{
    ScriptModel model("T", "I", "V");
    // Added before the callback is set, so it is not counted, but it must still be there after the
    // read.
    model.addBinding(1, "on", TimedUnlock());
    int calls = 0;
    model.setChangedCallback([&] { ++calls; });
    const std::string text = R"({"applicationFilters":[{},{}],"gestureBindings":[)"
                             R"({"actions":[],"edge":"on","pose":"rest"},{"actions":[],"edge":"on","pose":"rest"}],)"
                             R"("title":"x","scriptId":"y"})";
    EXPECT_TRUE(parseScriptModelJson(text, model));
    // Two filters, two bindings, the title and the id make six calls. The version is not in the
    // text and causes none.
    EXPECT_EQ(calls, 6);
    // One binding from before plus two read. The two read are equal, and both are kept.
    EXPECT_EQ(model.bindings().size(), 3u);
    EXPECT_EQ(model.filters().size(), 2u);
}

TEST(ScriptModelJson, NestingDeeperThanTheLimitFailsWithoutExhaustingTheStack)
{
    // Puts the nested value under a filter member the reader does not know, so it has to skip the
    // value at full depth. With depth 2 and brackets the text is
    // {"applicationFilters":[{"x":[[]]}]}.
    auto nested = [](int depth, const std::string& open, const std::string& inner, const std::string& close) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += open;
        text += inner;
        for (int i = 0; i < depth; ++i)
            text += close;
        return R"({"applicationFilters":[{"x":)" + text + "}]}";
    };
    // The top object, the filter list and the filter hold three levels.
    const int room = kMaxScriptModelJsonDepth - 3;
    struct Shape {
        const char* open;
        const char* inner;
        const char* close;
    };
    // Arrays and objects must both count towards the limit. An object level needs a value after
    // its key, hence the inner "1"; the innermost array can be empty.
    for (const Shape& shape : {Shape{"[", "", "]"}, Shape{"{\"a\":", "1", "}"}}) {
        ScriptModel within = emptyModel();
        // Exactly at the limit the text still reads, and the filter is added although its only
        // member was skipped.
        EXPECT_TRUE(parseScriptModelJson(nested(room, shape.open, shape.inner, shape.close), within)) << shape.open;
        EXPECT_EQ(within.filters().size(), 1u);
        // One level more fails inside the filter, before it is complete, so no filter is added.
        ScriptModel beyond = emptyModel();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(parseScriptModelJson(nested(room + 1, shape.open, shape.inner, shape.close), beyond));
        // The text is not needed, but the call ends the capture so that the next one can start.
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(beyond.filters().empty());
    }
    // Far deeper than the limit: the read has to give up at the limit, since one nested call for
    // each of 200000 levels could overflow the stack.
    ScriptModel deep = emptyModel();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(parseScriptModelJson(nested(200000, "[", "", "]"), deep));
    testing::internal::GetCapturedStderr();
}

// Models drawn at random from everything the writer can produce.
ScriptModel randomModel(std::mt19937& random)
{
    // Gives 0 to n - 1. The distribution includes both of its bounds, and n must be at least 1.
    auto pick = [&](int n) { return static_cast<std::uint32_t>(std::uniform_int_distribution<int>(0, n - 1)(random)); };
    auto text = [&] {
        // Bytes are drawn one at a time, so the two halves of the UTF-8 character can appear apart
        // or in the wrong order, and the round trip must keep them even then.
        const char alphabet[] = "ab \"\\/\n\t\x01\x7f\xc3\xa9-+.^$'";
        std::string s;
        // The length, 0 to 5, is drawn once in the loop's first part; drawn in the condition it
        // would change on every turn.
        for (std::uint32_t i = 0, n = pick(6); i < n; ++i)
            s += alphabet[pick(sizeof alphabet - 1)];
        return s;
    };
    const std::uint32_t poses[] = {0, 1, 2, 3, 4, 5, 65535};
    // Just values with a name of their own. Button 3, for example, has an empty name, so it could
    // not be read back from its text.
    const std::uint32_t buttons[] = {0, 1, 2, 4, 8, 16};
    const std::uint32_t keys[] = {0, 1, 26, 36, 56, 80, 92, 100};
    ScriptModel model(text(), text(), text());
    for (std::uint32_t b = 0, n = pick(5); b < n; ++b) {
        std::vector<std::unique_ptr<IAction>> actions;
        for (std::uint32_t a = 0, m = pick(4); a < m; ++a) {
            // Of the nine results, 0 picks a key press and 1 a mouse click. The other seven share
            // the default branch, which draws again for one of the seven actions without
            // parameters.
            switch (pick(9)) {
            // pick(32) covers every mix of the five modifier bits, from 0 to 31, and pick(4) the
            // edges 0 to 3.
            case 0: actions.push_back(std::make_unique<KeyPress>(keys[pick(8)], pick(32), pick(4))); break;
            case 1: actions.push_back(std::make_unique<MouseClick>(buttons[pick(6)], pick(4), pick(32))); break;
            default: {
                const char* names[] = {"timedUnlock", "toggleLock", "toggleMouse", "toggleUnlockAndMouse",
                                       "togglePresentationPointer", "toggleUnlockAndPresentationPointer",
                                       "toggleZoom"};
                actions.push_back(createActionByName(names[pick(7)]));
            }
            }
        }
        // The edge of a binding is free text to the reader, so any string may stand here, unlike
        // the edge of a key press or mouse click.
        model.addBinding(poses[pick(7)], text(), actions);
    }
    for (std::uint32_t f = 0, n = pick(3); f < n; ++f)
        model.addApplicationFilter({text(), text()});
    return model;
}

TEST(ScriptModelJson, WriteReadWriteIsAFixedPoint)
{
    // The fixed seed repeats the same models in one build. Another compiler or standard library
    // may draw others, because the distribution's algorithm and the order in which arguments are
    // evaluated are not fixed by the language.
    std::mt19937 random(27);
    for (int i = 0; i < 300; ++i) {
        const ScriptModel model = randomModel(random);
        const std::string first = scriptModelToJson(model);
        // Starts empty because reading appends: a filter or binding already present would show up
        // in the second text.
        ScriptModel read("", "", "");
        // Stops at the first failure and prints the JSON, which is enough to repeat the case
        // without the generator.
        ASSERT_TRUE(parseScriptModelJson(first, read)) << first;
        ASSERT_EQ(scriptModelToJson(read), first);
    }
}

} // namespace
