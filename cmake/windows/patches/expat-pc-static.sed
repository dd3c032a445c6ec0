# The static expat library exports nothing: its users must not expect DLL imports.
/^Cflags:/{/XML_STATIC/!s/$/ -DXML_STATIC/}
