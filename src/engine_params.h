// The parameters engines share, as entries of their schemas: an engine's
// EngineType lists those it takes (and may add its own), and everything
// else (checks, defaults, what R shows, saves and merges on) follows from
// the list.
#ifndef VARDECK_ENGINE_PARAMS_H
#define VARDECK_ENGINE_PARAMS_H

#include "engine.h"

namespace param {

ParamSpec minsup();
ParamSpec decay();
// A new itemset enters when its estimate reaches it; by default `ratio`
// times minsup.
ParamSpec insSup(double ratio);
ParamSpec pruningSup();
ParamSpec upperSup();
ParamSpec maxNodes();
ParamSpec maxLength();
ParamSpec tolerance();
ParamSpec maxBytes();
ParamSpec maxItemsets();
// The exact engine's sliding window (EngineParams::window).
ParamSpec window();

}  // namespace param

#endif
