// Corvane's compiled resources, in the library's ".rsrc" section.
__asm__(".section .rsrc,\"\",@progbits\n.incbin \"" CORVANE_RES "\"\n.previous\n");
