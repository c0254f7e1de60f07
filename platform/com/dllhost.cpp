// dllhost.exe, the system's COM surrogate: started by COM with
// "/Processid:{AppID}", it serves that AppID's in-process classes to other
// processes until its last object is released (surrogate.h).
#include "platform/com/surrogate.h"
#include "platform/win32/processes/process.h"

int main() { return platform::com::RunSurrogate(GetCommandLineW()); }
