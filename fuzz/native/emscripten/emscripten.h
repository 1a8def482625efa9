// Stand-ins for the two parts of Emscripten's header that the page's
// binding (web/binding/tolvan_web.cpp) uses, so that the binding compiles as it is
// into a native program: the fuzz target fuzz_page and its replay, which
// call its entry points as the page's worker does.
//
// An entry point is an ordinary function. A function written in
// JavaScript (EM_JS) becomes a declaration of a C function of that name
// and signature, which the native program defines in the worker's place.
#pragma once

#define EMSCRIPTEN_KEEPALIVE
#define EM_JS(ret, name, params, ...) extern "C" ret name params;
