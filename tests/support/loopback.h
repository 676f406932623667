// A loopback port where nothing listens, for tests of refused connections.
#pragma once


namespace testing_support {

// A port on 127.0.0.1 that the system had free a moment ago and where nothing listens: a
// connection there is refused at once.
int closed_loopback_port();

}  // namespace testing_support
