/*
 * Copies mapper actions as actions, builds the parameterless ones from their type strings and
 * splits modifier masks into single bits.
 */
#include "scripting/MapperActions.h"

namespace scripting {

std::unique_ptr<IAction> IAction::cloneAction() const
{
    // clone() of an action always makes the same class, an IAction.
    return std::unique_ptr<IAction>(static_cast<IAction*>(clone().release()));
}

} // namespace scripting

namespace {

template <typename Action>
std::unique_ptr<scripting::IAction> makeIfNamed(const std::string& typeName)
{
    if (typeName == Action::kTypeName)
        return std::make_unique<Action>();
    return nullptr;
}

} // namespace

std::unique_ptr<scripting::IAction> createActionByName(const std::string& typeName)
{
    using namespace scripting;
    // The list deduces because each instantiation is a function pointer of the same type. The type
    // strings all differ, so at most one entry matches and their order does not matter.
    for (auto make : {makeIfNamed<TimedUnlock>, makeIfNamed<ToggleLockState>, makeIfNamed<ToggleMouseControl>,
                      makeIfNamed<ToggleUnlockAndMouseControl>, makeIfNamed<TogglePresentationPointer>,
                      makeIfNamed<ToggleUnlockAndPresentationPointer>, makeIfNamed<ToggleZoom>}) {
        if (std::unique_ptr<IAction> action = make(typeName))
            return action;
    }
    return nullptr;
}

std::vector<std::uint32_t> modifierMaskToList(std::uint32_t mask)
{
    std::vector<std::uint32_t> bits;
    // A mask of 5 gives {1, 4}; 0 gives an empty list, and so does 32.
    for (std::uint32_t bit : {1u, 2u, 4u, 8u, 16u}) {
        if (mask & bit)
            bits.push_back(bit);
    }
    return bits;
}
