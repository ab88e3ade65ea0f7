// vardex-host: a small, real host for the vardex306m_3 plugin. It loads the
// plugin as the site host does, drives one device, or one per cabinet of a
// site, and shows what they report. Its parts are under tools/host/; app/
// reads the command line and runs the command.
#include "tools/host/app/host_main.h"

int main(int argc, char** argv) { return vardex::host::HostMain(argc, argv); }
