/*
 * Builds the live scheme by turning the model into Lua text and passing that text, with the
 * collaborators, to the control-scheme factory. The scheme therefore reflects the model as it was
 * at the call, and a later edit shows only after another build.
 */
#include "apps/mapper/KeyboardMapperApp.h"

#include "scripting/ControlSchemeFactory.h"
#include "scripting/LuaSerializer.h"
#include "scripting/QControlScheme.h"

std::unique_ptr<IVavControlAgent> buildKeyboardMapperControlScheme(const ScriptModel& model,
                                                                   const KeyboardMapperCollaborators& collaborators,
                                                                   bool defaultUserEnabled)
{
    return createControlSchemeFromBytes(scriptModelToLua(model), "KeyboardMapper", collaborators.console,
                                        collaborators.systemOverlay, collaborators.systemMouse,
                                        collaborators.overlayPointerController,
                                        collaborators.mousePointerController, defaultUserEnabled,
                                        collaborators.orvs);
}
