#include "apps/FakeMouseEvent.h"

// Out of line, so the class has one home for its type information.
FakeMouseEvent::~FakeMouseEvent() = default;
