// A program that runs only the module start-up and shutdown, with the file
// version note our program carries: the tests run it from a temporary folder
// as the program would be run, and read what it leaves behind.
#include <cstdio>

#include "app/hh_funcs.h"
#include "app/startup.h"
#include "help/hh.h"

int main() {
    lumbrelle::StartModules();
    std::printf("viewer loaded: %s\n", lumbrelle::ViewerLibrary != nullptr ? "yes" : "no");
    std::printf("debug: %s\n", lumbrelle::HhFuncs()._DebugOn ? "on" : "off");
    std::printf("log: %s\n", lumbrelle::HhFuncs()._LogFile->LogPath().c_str());
    lumbrelle::StopModules();
    std::printf("viewer after stop: %s\n",
                lumbrelle::ViewerLibrary != nullptr ? "loaded" : "unloaded");
    return 0;
}
