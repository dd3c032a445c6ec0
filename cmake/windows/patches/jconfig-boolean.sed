# The framework includes jpeglib.h inside a namespace of its own after windows.h and, built with GCC, expects `boolean` declared in it; the Windows jconfig.h leaves it out when windows.h came first. The same unsigned char, declared once more: nothing changes for the compiled library.
s|^#ifndef __RPCNDR_H__ .*$|#if 1 /* boolean: declared even after windows.h, for the framework */|
