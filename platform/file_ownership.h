#pragma once
// Whether the process runs with root rights. Work in a folder that another user can change is
// then done with that user's identity (file_identity.h), so what is made is that user's.

// True when the process runs with root rights.
bool RunningAsRoot();
