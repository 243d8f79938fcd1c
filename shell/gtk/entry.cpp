// Process entry of the Linux build.
#include "shell/gtk/run.h"

int main(int argc, char** argv) { skelvane::shell::gtk::start_app(argc, argv); }
