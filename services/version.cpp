/*
 * Returns the version as a string literal, valid for the program's whole life.
 */
#include "services/version.h"



const char* ProductVersion() { return "7.3"; }


