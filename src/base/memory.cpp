#include "base/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace base {

void give_back_free_memory() {
#if defined(__GLIBC__)
  // Freed blocks stay with the arena of the thread that freed them; this hands their whole
  // pages back, in every arena.
  ::malloc_trim(0);
#endif
}

}  // namespace base
