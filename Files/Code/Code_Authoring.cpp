// Shared constants of hand-written compiled code.
#include "Files/Code/Code_Authoring.h"

namespace kv {
const Value kUndefined = Value::Undefined();
}
