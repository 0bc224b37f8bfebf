#pragma once



// The version the install ping reports and the about page shows.
const char* ProductVersion();


