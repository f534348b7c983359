// The test program's side of the test driver libraries: the state they find
// through the exported TestDrvHostState(). A test program that loads test
// drivers compiles this file in and is linked with its symbols exported
// (ENABLE_EXPORTS).
#include "TestDriverHost.h"

namespace {
TestDrvHost HostState;
}

#ifdef _WIN32
extern "C" __declspec(dllexport) TestDrvHost* TestDrvHostState() { return &HostState; }
#else
extern "C" __attribute__((visibility("default"))) TestDrvHost* TestDrvHostState() { return &HostState; }
#endif

TestDrvHost& Host() { return HostState; }
