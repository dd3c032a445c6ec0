# Debian's security fixes to expat test XML_DTD == 1, as Debian's own build defines it; CMake leaves it empty.
s/^#define XML_DTD$/#define XML_DTD 1/
