// Compiled as if it sat in a module: it sees the headers of what that module links and no more.
#include BRIVET_PROBE_HEADER
