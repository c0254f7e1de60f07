// A library of ours that carries resources (a type library, a registration
// script and a string table) and no code, for the resource and type-library
// loading tests; built as "TypelibProbe.dll".
__asm__(".section .rsrc,\"\",@progbits\n.incbin \"" TYPELIB_PROBE_RES "\"\n.previous\n");
