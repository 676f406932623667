/*
 * Runs the application and exits with status 0 once run() returns.
 */
#include "lib/run.h"

int main() { brivet::run(); }
