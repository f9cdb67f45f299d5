// Adapters handed to native libraries.
#include "Files/Extension/Extension_Adapters.h"

#include <cstdarg>
#include <vector>

#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Support/Support_Data_Structures.h"

// Passes map events on to AsyncEvent_QueueMap and builds maps from variadic argument triples for
// native callers.
void KvAsyncQueueMap(int32_t map, int32_t kind) { AsyncEvent_QueueMap(map, kind); }

int32_t KvDsMapCreateFrom(int count, ...) {
  std::vector<DsMapPair> pairs(count > 0 ? static_cast<size_t>(count) : 0);
  va_list ap;
  va_start(ap, count);
  // Each entry takes three arguments, so a count of 2 reads six; the caller must pass the number
  // as a double.
  for (DsMapPair& p : pairs) {
    p.key = va_arg(ap, const char*);
    p.number = va_arg(ap, double);
    p.text = va_arg(ap, const char*);
  }
  va_end(ap);
  return DsMap_CreateFromPairs(static_cast<int>(pairs.size()), pairs.data());
}
