// Process entry of the desktop program.
#include "lib/run_application.h"

int main(int argc, char** argv) { return pliantora::run_application(argc, argv); }
