/*
 * The program's entry: main calls launcher_main, which hands control to dm::run.
 */
#include "app/run.h"

int launcher_main() { dm::run(); }

int main() { launcher_main(); }
