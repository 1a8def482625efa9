/* The MinGW-w64 runtime's start-up code calls _pei386_runtime_relocator to
 * patch the references to data that the linker imported from a DLL on its
 * own ("auto-import"). The runtime's relocator imports VirtualProtect to
 * do so, which virus scanners hold against an unsigned program. These
 * programs are linked statically, and their link forbids such imports
 * (-Wl,--disable-auto-import,--disable-runtime-pseudo-reloc: a reference
 * that would need one fails the link), so there is never anything to
 * patch; this empty relocator takes the runtime's place, and with it the
 * import goes. */
void _pei386_runtime_relocator(void);

void _pei386_runtime_relocator(void) {}
