// How many times longer than in a plain build a test's waits and time limits may last. The build
// sets the factor (DM_WAIT_SCALE): the thread sanitizer's build starts programs and moves bytes
// several times slower. The window tests read the same factor from their environment.
//
//   WatchTiming watch{600ms * test::patience, 100ms};
#pragma once

namespace dm::test {

#ifdef DM_WAIT_SCALE
inline constexpr int patience = DM_WAIT_SCALE;
#else
inline constexpr int patience = 1;
#endif

}  // namespace dm::test
