// Who owns the armband's events: scripted add / remove / priority steps
// against the owner and the exact activate / deactivate sequence, including
// requesters that change the registrations from inside activate() and
// deactivate().

#include "bridge/control/VavEventDistributor.h"
#include "bridge/control/VavEventRequester.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Runs small scripts against a VavEventDistributor and compares the resulting owner and call order
// with what each case expects. A Case names requesters by letter; the Harness builds one
// ScriptedRequester per letter, and apply() turns each Step into a distributor call or a priority
// change. Each activate() or deactivate() comes back through called(), which logs it and then runs
// any matching Hook through the same apply(), so a registration can change in the middle of a
// transition. The lifetime tests at the end work without the Harness, because there the order of
// destruction is itself under test.
enum class Op { Add, Remove, SetPriority, Arbitrate, AddNull };

// Arbitrate and AddNull ignore who, and only SetPriority reads value; the defaults let a case
// write just {Op::Arbitrate}.
struct Step {
    Op op;
    char who = 0;
    int value = 0;
};

// A registration change made once from inside activate() or deactivate().
struct Hook {
    // The requester whose callback triggers the change; target is the one that gets added or
    // removed, and may be the same letter.
    char requester;
    bool onActivate;
    Op op;
    char target;
    bool fired = false;
};

struct Case {
    const char* name;
    // Every letter used in steps or hooks needs an entry here, since apply() looks it up with
    // at(), which throws for an unknown one.
    std::map<char, int> priorities;
    std::vector<Step> steps;
    std::vector<Hook> hooks;
    char expectedOwner; // 0: none
    std::vector<std::string> expectedLog;
};

// Declared ahead because the requester holds a reference to it; activate() and deactivate() are
// defined below the class, where called() is known.
class Harness;

class ScriptedRequester : public VavEventRequester {
public:
    ScriptedRequester(Harness& harness, char name, int priority)
        : harness_(harness)
        , name_(name)
        , priority_(priority)
    {
    }

    // Reads the field afresh on each call, so a SetPriority step shows up the next time the
    // distributor asks.
    int priority() const override { return priority_; }
    void activate() override;
    void deactivate() override;

    Harness& harness_;
    char name_;
    int priority_;
};

class Harness {
public:
    explicit Harness(const Case& c)
        : hooks_(c.hooks)
    {
        // Creates the requesters without registering them; only an Add step does that, so a case
        // can remove one that was never added.
        for (const auto& entry : c.priorities)
            requesters_[entry.first] = std::make_unique<ScriptedRequester>(*this, entry.first, entry.second);
    }

    // Hooks pass no value, so a SetPriority hook would set 0; no case uses one.
    void apply(Op op, char who, int value = 0)
    {
        switch (op) {
        case Op::Add:
            distributor.addRequester(requesters_.at(who).get());
            break;
        case Op::Remove:
            distributor.removeRequester(requesters_.at(who).get());
            break;
        case Op::SetPriority:
            // The distributor is not told of the change, which is why the scripts follow this step
            // with Arbitrate.
            requesters_.at(who)->priority_ = value;
            break;
        case Op::Arbitrate:
            distributor.arbitrate();
            break;
        case Op::AddNull:
            distributor.addRequester(nullptr);
            break;
        }
    }

    void called(const ScriptedRequester& r, bool activated)
    {
        std::string entry = std::string(activated ? "activate(" : "deactivate(") + r.name_ + ")";
        // The suffix makes the entry differ from the expected log, so a wrong flag fails the case
        // without a separate check.
        if (r.isActive() != activated)
            entry += " with a stale flag"; // the flag is set before the call
        // Logged before the hooks run, so that calls caused by a hook come after the call that
        // triggered it.
        log.push_back(entry);
        for (Hook& hook : hooks_) {
            if (!hook.fired && hook.requester == r.name_ && hook.onActivate == activated) {
                // Set before apply(), which may lead back into called() for the same requester;
                // set afterwards, the hook could run again.
                hook.fired = true;
                apply(hook.op, hook.target);
            }
        }
    }

    char ownerName() const
    {
        for (const auto& entry : requesters_) {
            if (distributor.owner() == entry.second.get())
                return entry.first;
        }
        // '?' marks an owner that is none of this harness's requesters, which no case expects; 0
        // means no owner, as in expectedOwner.
        return distributor.owner() ? '?' : 0;
    }

    bool registered(char who) const { return distributor.isRegistered(requesters_.at(who).get()); }

    // Declared before requesters_ and so destroyed after it: during teardown a departing owner can
    // hand over to a remaining requester, whose activate() still writes here.
    std::vector<std::string> log;
    VavEventDistributor distributor;

private:
    // A copy, because kCases is const and called() sets fired.
    std::vector<Hook> hooks_;
    // After the distributor in declaration order, so destroyed first: each
    // leaves the distributor while it still exists.
    std::map<char, std::unique_ptr<ScriptedRequester>> requesters_;
};

void ScriptedRequester::activate()
{
    harness_.called(*this, true);
}

void ScriptedRequester::deactivate()
{
    harness_.called(*this, false);
}

class EventArbitrationTest : public ::testing::TestWithParam<Case> {};

// Each row gives name, priorities, steps, hooks, owner and log. In
// ADuplicateRegistrationIsRemovedEntirely, A (1) is added twice and removed once; B (0) can only
// win if no second entry for A is left. In DeactivateThatAddsAHigherRequesterSkipsTheStaleChoice,
// B (2) is about to replace A (1) when A's deactivate() adds C (5), so the log goes straight to
// activate(C) and B is never called.
const Case kCases[] = {
    {"EqualPrioritiesKeepTheEarlierRequester",
     {{'A', 1}, {'B', 1}},
     {{Op::Add, 'A'}, {Op::Add, 'B'}},
     {},
     'A',
     {"activate(A)"}},
    {"HigherPriorityDeactivatesTheOwnerBeforeActivating",
     {{'A', 1}, {'B', 2}},
     {{Op::Add, 'A'}, {Op::Add, 'B'}},
     {},
     'B',
     {"activate(A)", "deactivate(A)", "activate(B)"}},
    {"LowerOrEqualNewcomersCallNobody",
     {{'A', 1}, {'B', 2}, {'C', 2}},
     {{Op::Add, 'B'}, {Op::Add, 'A'}, {Op::Add, 'C'}},
     {},
     'B',
     {"activate(B)"}},
    {"RemovingAnUnregisteredRequesterCallsNobody",
     {{'A', 1}, {'B', 9}},
     {{Op::Add, 'A'}, {Op::Remove, 'B'}},
     {},
     'A',
     {"activate(A)"}},
    {"RemovingTheOwnerHandsOverToTheNextBest",
     {{'A', 1}, {'B', 2}},
     {{Op::Add, 'A'}, {Op::Add, 'B'}, {Op::Remove, 'B'}},
     {},
     'A',
     {"activate(A)", "deactivate(A)", "activate(B)", "deactivate(B)", "activate(A)"}},
    {"ADuplicateRegistrationIsRemovedEntirely",
     {{'A', 1}, {'B', 0}},
     {{Op::Add, 'A'}, {Op::Add, 'A'}, {Op::Add, 'B'}, {Op::Remove, 'A'}},
     {},
     'B',
     {"activate(A)", "deactivate(A)", "activate(B)"}},
    {"RemovingTheLastRequesterLeavesNoOwner",
     {{'A', 1}},
     {{Op::Add, 'A'}, {Op::Remove, 'A'}},
     {},
     0,
     {"activate(A)", "deactivate(A)"}},
    {"NullIsIgnored", {{'A', 1}}, {{Op::AddNull}, {Op::Add, 'A'}, {Op::AddNull}}, {}, 'A', {"activate(A)"}},
    // The on-screen keyboard (3, raised to 5), the app menu (4), the guide (6).
    {"RaisedKeyboardBeatsTheMenuButNotTheGuide",
     {{'K', 3}, {'M', 4}, {'G', 6}},
     {{Op::Add, 'M'}, {Op::Add, 'K'}, {Op::SetPriority, 'K', 5}, {Op::Arbitrate}, {Op::Add, 'G'},
      {Op::SetPriority, 'K', 3}, {Op::Arbitrate}},
     {},
     'G',
     {"activate(M)", "deactivate(M)", "activate(K)", "deactivate(K)", "activate(G)"}},
    {"ArbitratingWithoutAChangeCallsNobody",
     {{'A', 1}, {'B', 2}},
     {{Op::Add, 'A'}, {Op::Add, 'B'}, {Op::Arbitrate}, {Op::Arbitrate}},
     {},
     'B',
     {"activate(A)", "deactivate(A)", "activate(B)"}},

    // Re-entrant changes: one activate or deactivate per transition, and the
    // owner is always registered.
    {"DeactivateThatRemovesItself",
     {{'A', 1}, {'B', 2}},
     {{Op::Add, 'A'}, {Op::Add, 'B'}},
     {{'A', false, Op::Remove, 'A'}},
     'B',
     {"activate(A)", "deactivate(A)", "activate(B)"}},
    {"ActivateThatAddsAHigherRequester",
     {{'A', 1}, {'B', 2}, {'C', 3}},
     {{Op::Add, 'A'}, {Op::Add, 'B'}},
     {{'B', true, Op::Add, 'C'}},
     'C',
     {"activate(A)", "deactivate(A)", "activate(B)", "deactivate(B)", "activate(C)"}},
    {"DeactivateThatAddsAHigherRequesterSkipsTheStaleChoice",
     {{'A', 1}, {'B', 2}, {'C', 5}},
     {{Op::Add, 'A'}, {Op::Add, 'B'}},
     {{'A', false, Op::Add, 'C'}},
     'C',
     {"activate(A)", "deactivate(A)", "activate(C)"}},
    // C owns while A and B register; its priority then drops, B is chosen,
    // and C's deactivate() removes B before B was granted anything.
    {"DeactivateThatRemovesTheChosenSuccessor",
     {{'A', 1}, {'B', 2}, {'C', 3}},
     {{Op::Add, 'C'}, {Op::Add, 'A'}, {Op::Add, 'B'}, {Op::SetPriority, 'C', 0}, {Op::Arbitrate}},
     {{'C', false, Op::Remove, 'B'}},
     'A',
     {"activate(C)", "deactivate(C)", "activate(A)"}},
    {"ActivateThatRemovesItself",
     {{'A', 1}, {'B', 2}},
     {{Op::Add, 'A'}, {Op::Add, 'B'}},
     {{'B', true, Op::Remove, 'B'}},
     'A',
     {"activate(A)", "deactivate(A)", "activate(B)", "deactivate(B)", "activate(A)"}},
};

TEST_P(EventArbitrationTest, OwnerAndCallsFollowTheScript)
{
    const Case& c = GetParam();
    Harness harness(c);
    for (const Step& step : c.steps)
        harness.apply(step.op, step.who, step.value);

    EXPECT_EQ(harness.ownerName(), c.expectedOwner);
    // Compares order and length, so an extra or repeated call fails as well as a missing one.
    EXPECT_THAT(harness.log, ElementsAreArray(c.expectedLog));
    // With 0 there is no requester to look up, and registered() would throw.
    if (c.expectedOwner) {
        EXPECT_TRUE(harness.registered(c.expectedOwner));
    }
}

// The case name becomes part of the test name, so it must be unique and made of characters
// GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Scripts, EventArbitrationTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A requester that is destroyed while registered leaves the distributor: the
// next arbitration never asks a dead object for its priority.
TEST(EventArbitrationLifetime, DestroyedRequesterLeavesTheDistributor)
{
    struct Logged : VavEventRequester {
        Logged(std::vector<std::string>& log, std::string name, int priority)
            : log(log), name(std::move(name)), level(priority) {}
        int priority() const override { return level; }
        void activate() override { log.push_back("activate(" + name + ")"); }
        void deactivate() override { log.push_back("deactivate(" + name + ")"); }
        std::vector<std::string>& log;
        std::string name;
        int level;
    };

    VavEventDistributor distributor;
    std::vector<std::string> log;
    // Declared after the distributor and the log, so it is destroyed while both still exist.
    Logged manager(log, "manager", 1);
    distributor.addRequester(&manager);
    {
        Logged mouseApp(log, "mouse", 2);
        distributor.addRequester(&mouseApp);
        EXPECT_EQ(distributor.owner(), &mouseApp);
    }
    // Checked before arbitrate(): the handover must already have happened when mouseApp was
    // destroyed.
    EXPECT_EQ(distributor.owner(), &manager);
    distributor.arbitrate();
    // There is no deactivate(mouse), because once the base destructor runs the Logged part is gone
    // and its override can no longer be called. The single activate(manager) at the end shows that
    // the explicit arbitrate() called nobody.
    EXPECT_THAT(log, ElementsAre("activate(manager)", "deactivate(manager)", "activate(mouse)", "activate(manager)"));
}

TEST(EventArbitrationLifetime, RequesterOutlivingItsDistributorIsSafe)
{
    // Outside the inner block, so that the distributor is destroyed first, the reverse of the test
    // above.
    VavEventRequester requester;
    {
        VavEventDistributor distributor;
        distributor.addRequester(&requester);
        EXPECT_TRUE(requester.isActive());
    }
    // Its destructor must not reach the gone distributor (ASan would say so).
}

TEST(EventArbitrationLifetime, InstanceIsOneDistributor)
{
    EXPECT_EQ(&VavEventDistributor::instance(), &VavEventDistributor::instance());
}

} // namespace
