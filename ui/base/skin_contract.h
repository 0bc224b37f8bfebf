#pragma once

// One control that a window looks up by name in its layout, with the Qt class (or the
// program's control class) it must have. Each window keeps its list beside its code, and the
// skin-contract test checks every list against the layouts of the skin bundle.
struct SkinControl {
  const char* name;
  const char* className;
};
