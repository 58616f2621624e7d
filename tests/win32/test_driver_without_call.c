/* A DLL that loads but lacks the driver function. */
__declspec(dllexport) int __stdcall SomethingElse(int x) { return x; }
