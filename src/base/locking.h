// Taking the lock of a shared state. A lock that cannot be taken (the mutex reports a failure by
// throwing) is a broken invariant: the process ends with a short message that names the thing
// the lock guards, as any other broken invariant does (base::fatal).
#pragma once

#include <string_view>
#include <system_error>

#include "base/fatal.h"

namespace base {

// `Lock` is the lock type to take `mutex` with (std::unique_lock, std::shared_lock, ...); `what`
// names what it guards ("Brivet's address").
template <class Lock, class Mutex>
Lock lock_or_end(Mutex& mutex, std::string_view what) {
  try {
    return Lock(mutex);
  } catch (const std::system_error&) {
    fatal(what);
  }
}

}  // namespace base
